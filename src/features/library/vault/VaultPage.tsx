export interface VaultPageProps {
  filter: "all" | "inbox";
}

export function VaultPage({ filter }: VaultPageProps) {
  return <h1>{filter === "inbox" ? "Inbox" : "Vault"}</h1>;
}

export const VaultView = VaultPage;
