import { afterEach, describe, expect, it } from "vitest";

import { ipcCommands } from "./bindings.generated";
import { setTransport, type IpcTransport } from "./bridge";

type Sent = { command: string; args: unknown };

function recordingTransport(answer: (command: string) => Promise<unknown>): {
  sent: Sent[];
  transport: IpcTransport;
} {
  const sent: Sent[] = [];
  return {
    sent,
    transport: {
      invoke(command, argsJson) {
        sent.push({ command, args: JSON.parse(argsJson) });
        return answer(command);
      },
      listen: async () => () => {},
    },
  };
}

afterEach(() => setTransport(null));

describe("generated command bindings", () => {
  it("sends camelCase keys in order, null kept and undefined dropped", async () => {
    const t = recordingTransport(async () => []);
    setTransport(t.transport);
    await ipcCommands.getTagCatalog(null);
    await ipcCommands.getTagCatalog(undefined);
    await ipcCommands.listPersonas();
    expect(t.sent).toEqual([
      { command: "get_tag_catalog", args: { personaId: null } },
      { command: "get_tag_catalog", args: {} },
      { command: "list_personas", args: {} },
    ]);
  });

  it("wraps fallible commands and answers bare ones as they come", async () => {
    const t = recordingTransport(async (command) => {
      if (command === "delete_persona") throw "not found: persona x";
      if (command === "unlock_secure_storage") return "unlocked";
      return null;
    });
    setTransport(t.transport);
    await expect(ipcCommands.deletePersona("x")).resolves.toEqual({
      status: "error",
      error: "not found: persona x",
    });
    await expect(ipcCommands.setAppSetting("k", "v")).resolves.toEqual({ status: "ok", data: null });
    await expect(ipcCommands.unlockSecureStorage()).resolves.toBe("unlocked");
    await expect(ipcCommands.devLog("line")).resolves.toBeNull();
  });

  it("holds one member per command in catalogue order", () => {
    const names = Object.keys(ipcCommands);
    expect(names).toHaveLength(111);
    expect(names.slice(0, 3)).toEqual(["createPersona", "listPersonas", "updatePersona"]);
    expect(names.at(-1)).toBe("seedDemoImage");
  });
});
