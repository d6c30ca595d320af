export async function stopSync(_provider: string): Promise<void> {}
