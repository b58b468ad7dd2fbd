// Memory settings: where each source's memory settings live, above the
// member's own memory overview.
import { Link } from '@tanstack/react-router';
import { MemoryOverview } from '../../memory/ui/MemoryScreens';
import { SettingsPage } from '../ui/Page';

export default function MemorySettingsScreen() {
  return (
    <SettingsPage slot="memory" title="Memory" description={
      <>Control what Wendral learns. Each source’s memory settings live on its <Link to="/integrations" className="text-accent underline-offset-2 hover:underline">integration page</Link>.</>
    }>
      <MemoryOverview />
    </SettingsPage>
  );
}
