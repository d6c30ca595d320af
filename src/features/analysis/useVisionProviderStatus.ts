export interface VisionProviderStatus {
  tier: "local" | "custom" | "cloud";
  connected: boolean;
  label: string;
}

export function useVisionProviderStatus(): VisionProviderStatus {
  return { tier: "cloud", connected: false, label: "Cloud · Missing Key" };
}
