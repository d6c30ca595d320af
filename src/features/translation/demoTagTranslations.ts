export const DEMO_TAG_TRANSLATIONS: Readonly<Record<string, Readonly<Record<string, string>>>> = {};
