export function SyncSettingsPage() {
  return (
    <section>
      <h2>Sync</h2>
    </section>
  );
}
