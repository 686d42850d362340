// The shell's own services: external launch, device id, clipboard, links, native dialogs, the
// window (full screen, close) and deep links.
import { invokeCommand as invoke, listenEvent } from "./transport";

export interface LaunchedSession {
  id: string;
  connectionId: string;
  title: string;
  protocol: "rdp";
  host: string;
  port: number;
  username?: string;
  rdpParams?: unknown;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

/** A drag of local files over the window; the position in physical pixels of the view. */
export interface FileDragEvent {
  type: "enter" | "over" | "drop" | "leave";
  position: { x: number; y: number } | null;
  /** Local paths of the dragged files ("enter" and "drop"). */
  paths: string[];
}

const DRAG_EVENTS = ["enter", "over", "drop", "leave"] as const;

function dragEvent(type: FileDragEvent["type"], payload: unknown): FileDragEvent {
  const p = (payload && typeof payload === "object" ? payload : {}) as { position?: unknown; paths?: unknown };
  const pos = p.position as { x?: unknown; y?: unknown } | undefined;
  const position = pos && typeof pos.x === "number" && typeof pos.y === "number" ? { x: pos.x, y: pos.y } : null;
  return { type, position, paths: Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [] };
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

function urlList(value: unknown): string[] {
  if (typeof value === "string") return [value];
  if (Array.isArray(value)) return value.filter((v): v is string => typeof v === "string");
  return [];
}

export class ShellCommands {
  launchSession(connectionId: string): Promise<LaunchedSession> {
    return invoke("launch_session", { connectionId });
  }

  getDeviceId(): Promise<string> {
    return invoke("get_device_id");
  }

  readClipboard(): Promise<string> {
    return invoke("clipboard_read_text");
  }

  writeClipboard(text: string): Promise<null> {
    return invoke("clipboard_write_text", { text });
  }

  openExternal(url: string): Promise<null> {
    return invoke("open_external_url", { url });
  }

  localIsDir(path: string): Promise<boolean> {
    return invoke("local_is_dir", { path });
  }

  /** Path chosen, or null when cancelled. Rejects when the dialog cannot open. */
  async openFileDialog(options: OpenDialogOptions): Promise<string | null> {
    const r = await invoke<string | string[] | null>("plugin:dialog|open", { options });
    if (Array.isArray(r)) return r.length > 0 ? r[0] : null;
    return r ?? null;
  }

  async openFilesDialog(options: OpenDialogOptions): Promise<string[]> {
    const r = await invoke<string | string[] | null>("plugin:dialog|open", { options: { ...options, multiple: true } });
    if (r === null || r === undefined) return [];
    return Array.isArray(r) ? r : [r];
  }

  async saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
    const r = await invoke<string | null>("plugin:dialog|save", { options });
    return r ?? null;
  }

  setWindowFullscreen(on: boolean): Promise<null> {
    return invoke("plugin:window|set_fullscreen", { label: "main", value: on });
  }


  /** Reports the full-screen state now and after each resize; returns the stop function. */
  onWindowFullscreen(callback: (on: boolean) => void): () => void {
    let stopped = false;
    let off: (() => void) | null = null;
    const read = () => {
      invoke<boolean>("plugin:window|is_fullscreen", { label: "main" })
        .then((on) => {
          if (!stopped) callback(Boolean(on));
        })
        .catch(() => {});
    };
    read();
    listenEvent("window://resize", read).then((f) => {
      if (stopped) f();
      else off = f;
    });
    return () => {
      stopped = true;
      off?.();
      off = null;
    };
  }


  /** Local files dragged over the window from outside; returns the stop function. */
  onFileDrag(callback: (e: FileDragEvent) => void): () => void {
    let stopped = false;
    const offs: (() => void)[] = [];
    for (const type of DRAG_EVENTS) {
      listenEvent(`window://drag-${type}`, (payload) => {
        if (!stopped) callback(dragEvent(type, payload));
      }).then((off) => {
        if (stopped) off();
        else offs.push(off);
      });
    }
    return () => {
      stopped = true;
      for (const off of offs.splice(0)) off();
    };
  }

  /** The user asked to close the window; the page answers with `closeWindow` when it is ready. */
  onCloseRequested(callback: () => void): Promise<() => void> {
    return listenEvent("window://close-requested", () => callback());
  }

  closeWindow(): Promise<null> {
    return invoke("plugin:window|close", { label: "main" });
  }


  async subscribeDeepLinks(callback: (url: string) => void): Promise<() => void> {
    const links = await import("./deepLinkModule");
    let current: unknown = null;
    try {
      current = await links.getCurrent();
    } catch {
      current = null;
    }
    for (const url of urlList(current)) callback(url);
    return links.onOpenUrl((p) => {
      for (const url of urlList(p)) callback(url);
    });
  }
}
