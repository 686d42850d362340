// Stacked "halvex / remote" lockup at the small size.
export function SidebarLogo() {
  return (
    <div className="sidebar-logo" role="img" aria-label="halvex remote">
      <span className="sidebar-logo-mark" aria-hidden="true">
        h
      </span>
      <span className="sidebar-logo-words" aria-hidden="true">
        <span className="sidebar-logo-word">halvex</span>
        <span className="sidebar-logo-app">remote</span>
      </span>
    </div>
  );
}
