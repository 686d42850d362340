import { Logo } from "../theme/Logo";

export function SidebarLogo() {
  return <Logo variant="lockup" size="sm" app="remote" stacked />;
}
