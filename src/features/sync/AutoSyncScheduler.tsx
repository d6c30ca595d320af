export function AutoSyncScheduler(_props: { provider: string }) {
  return null;
}
