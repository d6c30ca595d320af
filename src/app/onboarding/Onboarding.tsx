export const DEMO_SEED_ID = "5eed5eed-0000-4000-8000-636f7276616e";

export function Onboarding() {
  return null;
}

export const OnboardingHost = Onboarding;
