// A stand-in for the back end in tests: answers per command name and lets a
// test emit events to the registered listeners.

import { setTransport, type IpcEventHandler, type IpcTransport } from "../ipc/bridge";

export type FakeAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeBackend {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  emit: (event: string, payload: unknown) => void;
  listenerCount: (event: string) => number;
  callsOf: (command: string) => Array<Record<string, unknown>>;
}

/**
 * Installs a transport whose commands answer from `answers`: the bare value a
 * command resolves with; a function that throws a string fails the command
 * with that error text, as the host does. Unknown commands are refused
 * the way the host refuses them.
 */
export function installFakeBackend(answers: Record<string, FakeAnswer | unknown>): FakeBackend {
  const calls: FakeBackend["calls"] = [];
  const handlers = new Map<string, Set<IpcEventHandler>>();
  const transport: IpcTransport = {
    async invoke(command, argsJson) {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args });
      if (!(command in answers)) throw `Command ${command} not found`;
      const answer = answers[command];
      return typeof answer === "function" ? await (answer as FakeAnswer)(args) : answer;
    },
    async listen(event, handler) {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
  setTransport(transport);
  return {
    calls,
    emit(event, payload) {
      for (const handler of Array.from(handlers.get(event) ?? [])) handler({ event, payload });
    },
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
    callsOf: (command) => calls.filter((call) => call.command === command).map((c) => c.args),
  };
}

export const ok = <T,>(data: T) => ({ status: "ok" as const, data });
export const failed = (error: string) => ({ status: "error" as const, error });
