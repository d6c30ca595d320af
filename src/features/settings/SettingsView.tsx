import type { SettingsTargetShape } from "./targets";

export interface SettingsViewProps {
  target?: SettingsTargetShape;
}

export function SettingsView(_props: SettingsViewProps) {
  return <h1>Settings</h1>;
}
