/** The sidebar's personas list. */
export function PersonasSection() {
  return <div className="sidebar-nav-group sidebar-persona-list" />;
}
