export * from "./providers";
export * from "./demoTagTranslations";
export * from "./SemanticSearchProvider";
export * from "./TagTranslationProvider";
export * from "./useTagSuggestions";
export * from "./rankTagMatches";
export * from "./translationQueue";
