export function PromptTemplatesPage() {
  return (
    <div className="prompt-templates-page">
      <h1>Prompt Templates</h1>
    </div>
  );
}
