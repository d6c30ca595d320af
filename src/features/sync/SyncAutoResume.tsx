export function SyncAutoResume(_props: { provider: string }) {
  return null;
}
