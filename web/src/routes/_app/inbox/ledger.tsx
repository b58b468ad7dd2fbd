import { createFileRoute } from '@tanstack/react-router';
import { LedgerScreen } from '../../../inbox/ui/LedgerScreen';

export const Route = createFileRoute('/_app/inbox/ledger')({
  component: LedgerScreen,
});
