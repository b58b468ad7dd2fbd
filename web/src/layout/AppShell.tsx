// The `/_app` route's view: the application layout with the features that
// plug into it. Loaded with the route, so the sign-in screens never fetch it.
import { registerChatSidebar } from '../chat/ui/sidebar';
import { registerMemorySidebar } from '../memory/ui/sidebar';
import { AppLayout } from './AppLayout';
import { registerFavoritesSidebar } from './FavoritesSection';

registerChatSidebar();
registerMemorySidebar();
registerFavoritesSidebar();

export default function AppShell() {
  return <AppLayout />;
}
