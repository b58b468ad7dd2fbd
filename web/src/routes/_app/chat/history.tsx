import { createFileRoute } from '@tanstack/react-router';
import { HistoryScreen } from '../../../chat/ui/HistoryScreen';

export const Route = createFileRoute('/_app/chat/history')({
  component: HistoryScreen,
});
