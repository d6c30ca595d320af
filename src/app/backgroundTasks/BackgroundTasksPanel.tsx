export function BackgroundTasksPanel() {
  return null;
}

export function BackgroundTaskSources() {
  return null;
}
