export function UsageDashboard() {
  return <div className="usage-dashboard" />;
}
