// A stand-in for the desktop shell's bridge object, for Vitest (jsdom) and Chromium tests.
//
//   const shell = installFakeShell({ unlock_vault: (a) => vault, save_vault: () => 1 });
//   shell.handle("create_vault", () => { throw "aucun chemin de base sélectionné"; }); // rejects with the text
//   shell.callsOf("save_vault")            // argument objects, in call order
//   shell.emit("sync://event", {...})      // an application event
//   shell.channel(args.onEvent).send(msg)  // a message on a call's channel (index given in order)
//   shell.uninstall()

import type { BridgeChannel, ShellBridge } from "../api/transport";
import type { VaultPayload } from "../api/types";

export type Handler = (args: Record<string, unknown>) => unknown;
/** A fixed answer (any JSON value, or a promise of one). */
export type Answer = string | number | boolean | null | undefined | object;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeChannel {
  id: number;
  /** Sends the next message with the next index. */
  send(message: unknown): void;
  /** Sends a raw frame ({index, message} or {index, end: true}) as the shell would. */
  sendRaw(raw: unknown): void;
  /** Sends the end notice after the messages sent so far. */
  end(): void;
  readonly registered: boolean;
  /** Made with {acknowledged: true}. */
  readonly acknowledged: boolean;
  /** The counts the page acknowledged, in order. */
  readonly acks: number[];
}

export interface FakeShell {
  readonly calls: Call[];
  /** A handler runs with the call's arguments; any other value is the answer itself. */
  handle(cmd: string, handler: Handler): void;
  handle(cmd: string, value: Answer): void;
  callsOf(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  channel(ref: unknown): FakeChannel;
  uninstall(): void;
}

export function emptyVault(name = "test"): VaultPayload {
  const at = "2026-01-01T00:00:00.000Z";
  return {
    meta: { name, createdAt: at, modifiedAt: at },
    folders: [],
    connections: [],
    settings: { autoLockMinutes: 10, theme: "dark" },
    deleted: [],
  };
}

/** Answers of a shell with no vault, no sync and no agent; tests override what they need. */
export function defaultHandlers(): Record<string, Handler | Answer> {
  let revision = 0;
  return {
    get_vault_startup: { path: null, exists: false },
    lock_vault: null,
    get_device_id: "device-test",
    save_vault: () => ++revision,
    sync_status: { enabled: false, connected: false },
    probe_hosts: {},
    ombix_agents: () => {
      throw "synchronisation non configurée";
    },
    biometric_status: { supported: false, enrolled: false, method: null },
    "plugin:deep-link|get_current": null,
    "plugin:window|is_fullscreen": false,
    "plugin:window|set_fullscreen": null,
  };
}

export function installFakeShell(handlers: Record<string, Handler | Answer> = {}): FakeShell {
  const table = new Map<string, Handler | Answer>(Object.entries({ ...defaultHandlers(), ...handlers }));
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const callbacks = new Map<number, BridgeChannel>();
  const sent = new Map<number, number>();
  const acknowledged = new Set<number>();
  const acks = new Map<number, number[]>();
  let nextId = 1;

  const bridge: ShellBridge = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (!table.has(cmd)) return Promise.reject(`commande inconnue : ${cmd}`);
      const h = table.get(cmd);
      try {
        const value = typeof h === "function" ? (h as Handler)(args) : h;
        // Copy, as JSON crossing the bridge would.
        return Promise.resolve(value).then((v) => (v === undefined ? null : JSON.parse(JSON.stringify(v))));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload: unknown) => handler({ event, payload });
      set.add(entry);
      return Promise.resolve(() => void set!.delete(entry));
    },
    channel(handler, options) {
      const id = nextId++;
      const ch: BridgeChannel = {
        id,
        onmessage: typeof handler === "function" ? handler : null,
        toJSON: () => `__CHANNEL__:${id}`,
        close: () => void callbacks.delete(id),
        ack: (count) => {
          if (acknowledged.has(id) && callbacks.has(id)) acks.get(id)!.push(count);
        },
      };
      callbacks.set(id, ch);
      acks.set(id, []);
      if (options?.acknowledged) acknowledged.add(id);
      return ch;
    },
  };

  const previous = window.__HZ_BRIDGE__;
  window.__HZ_BRIDGE__ = bridge;

  const idOf = (ref: unknown): number => {
    if (typeof ref === "number") return ref;
    const m = /^__CHANNEL__:(\d+)$/.exec(String(ref));
    if (!m) throw new Error(`not a channel: ${String(ref)}`);
    return Number(m[1]);
  };

  return {
    calls,
    handle(cmd: string, handler: Handler | Answer) {
      table.set(cmd, handler);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(JSON.parse(JSON.stringify(payload)));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    channel(ref) {
      const id = idOf(ref);
      const deliver = (raw: unknown) => callbacks.get(id)?.onmessage?.(raw);
      return {
        id,
        send(message) {
          const index = sent.get(id) ?? 0;
          sent.set(id, index + 1);
          deliver({ index, message: JSON.parse(JSON.stringify(message)) });
        },
        sendRaw: deliver,
        end() {
          deliver({ index: sent.get(id) ?? 0, end: true });
        },
        get registered() {
          return callbacks.has(id);
        },
        get acknowledged() {
          return acknowledged.has(id);
        },
        get acks() {
          return acks.get(id) ?? [];
        },
      };
    },
    uninstall() {
      if (window.__HZ_BRIDGE__ === bridge) window.__HZ_BRIDGE__ = previous;
    },
  };
}

/** A promise with its resolve and reject at hand, to control when a fake answer arrives. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}
