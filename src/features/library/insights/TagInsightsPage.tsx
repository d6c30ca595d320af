export function TagInsightsPage() {
  return (
    <div className="tag-insights-page">
      <h1>Tag Insights</h1>
    </div>
  );
}

export { TagInsightsPage as TagInsightsView };
