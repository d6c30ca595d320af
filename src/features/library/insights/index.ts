export { TagInsightsPage, TagInsightsView } from "./TagInsightsPage";
export * from "./insightsLogic";
