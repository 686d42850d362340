import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { userEvent } from "vitest/browser";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeChannel, type FakeShell } from "../test/fakeShell";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { RdpPane } from "./RdpPane";

let shell: FakeShell;
let channel: FakeChannel | null;

// A batch of one w × h rectangle of one colour, packed as the core does (LZ4 literals only).
function batchOf(w: number, h: number, rgb: [number, number, number]): string {
  const raw = new Uint8Array(10 + w * h * 4);
  const v = new DataView(raw.buffer);
  v.setUint16(0, 1, true);
  v.setUint16(6, w, true);
  v.setUint16(8, h, true);
  for (let i = 10; i < raw.length; i += 4) raw.set([...rgb, 255], i);
  const ext: number[] = [];
  for (let n = raw.length - 15; ; n -= 255) {
    ext.push(Math.min(n, 255));
    if (n < 255) break;
  }
  const out = new Uint8Array([raw.length & 255, (raw.length >> 8) & 255, (raw.length >> 16) & 255, 0, 0xf0, ...ext, ...raw]);
  let bin = "";
  for (const b of out) bin += String.fromCharCode(b);
  return btoa(bin);
}

const inputs = () => shell.callsOf("rdp_input").flatMap((a) => a.events as { type: string; scancode?: number; pressed: boolean; char?: string }[]);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  resetAppStore();
  channel = null;
  shell = installFakeShell({
    rdp_open: (args) => {
      channel = shell.channel(args.onEvent);
      channel.send({ type: "status", phase: "Session établie" });
      channel.send({ type: "meta", width: 64, height: 48 });
      return { sessionId: "r1", host: "h", port: 3389, username: "u", width: 64, height: 48 };
    },
    rdp_frame_ack: null,
    rdp_input: null,
    rdp_resize: null,
    rdp_close: null,
  });
  useAppStore.setState({
    locked: false,
    vault: { ...emptyVault(), connections: [newConnection({ id: "c1", name: "bureau", host: "pc", port: 3389, protocol: "rdp" })] },
  });
});

afterEach(() => {
  resetAppStore();
  shell.uninstall();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

function renderPane() {
  const session = { id: "s1", connectionId: "c1", title: "bureau", protocol: "rdp" as const, host: "pc", port: 3389, status: "connecting" as const };
  return render(
    <div style={{ width: 640, height: 480, display: "flex" }}>
      <RdpPane session={session} shown={true} />
    </div>,
  );
}

describe("RdpPane", () => {
  it("paints a batch without blending, acknowledges it, hides the overlay and takes the focus", async () => {
    renderPane();
    await waitFor(() => expect(channel).not.toBeNull());
    channel!.send({ type: "frames", seq: 1, data: batchOf(64, 48, [10, 200, 30]) });
    const canvas = (await screen.findByLabelText("Bureau distant bureau")) as HTMLCanvasElement;
    await waitFor(() => expect(shell.callsOf("rdp_frame_ack")).toEqual([{ sessionId: "r1", seq: 1 }]));
    const px = canvas.getContext("2d")!.getImageData(32, 24, 1, 1).data;
    expect([...px]).toEqual([10, 200, 30, 255]);
    expect([canvas.width, canvas.height]).toEqual([64, 48]);
    await waitFor(() => expect(document.querySelector(".rdp-overlay")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(canvas));
    expect(screen.getByText("Clavier et souris capturés")).toBeTruthy();
  });

  it("a corrupt batch is acknowledged and the next one paints", async () => {
    renderPane();
    await waitFor(() => expect(channel).not.toBeNull());
    channel!.send({ type: "frames", seq: 1, data: "AAAA" });
    channel!.send({ type: "frames", seq: 2, data: batchOf(64, 48, [1, 2, 3]) });
    const canvas = (await screen.findByLabelText("Bureau distant bureau")) as HTMLCanvasElement;
    await waitFor(() => expect(shell.callsOf("rdp_frame_ack").map((a) => a.seq).sort()).toEqual([1, 2]));
    expect([...canvas.getContext("2d")!.getImageData(0, 0, 1, 1).data]).toEqual([1, 2, 3, 255]);
  });

  it("typed keys go as scan codes or characters; leaving the canvas releases every modifier, the right Windows key too", async () => {
    renderPane();
    await waitFor(() => expect(channel).not.toBeNull());
    channel!.send({ type: "frames", seq: 1, data: batchOf(64, 48, [0, 0, 0]) });
    const canvas = await screen.findByLabelText("Bureau distant bureau");
    await waitFor(() => expect(document.activeElement).toBe(canvas));
    await userEvent.keyboard("{Shift>}a{/Shift}");
    await userEvent.keyboard("{KeyQ>}");
    canvas.blur();
    await waitFor(() => expect(inputs().some((e) => e.scancode === 92 && !e.pressed)).toBe(true));
    const events = inputs();
    expect(events.slice(0, 4)).toEqual([
      { type: "key", scancode: 42, extended: false, pressed: true },
      { type: "key", scancode: 30, extended: false, pressed: true },
      { type: "key", scancode: 30, extended: false, pressed: false },
      { type: "key", scancode: 42, extended: false, pressed: false },
    ]);
    expect(events.some((e) => e.scancode === 16 && !e.pressed)).toBe(true);
    expect(screen.getByText("Cliquer pour capturer clavier/souris")).toBeTruthy();
  });

  it("« Redémarrer… » asks first, then opens Run and types the command 800 ms later", async () => {
    renderPane();
    await waitFor(() => expect(channel).not.toBeNull());
    const actions = await screen.findByRole("button", { name: /Actions/ });
    await waitFor(() => expect((actions as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(actions);
    await userEvent.click(await screen.findByRole("menuitem", { name: "Redémarrer…" }));
    expect(await screen.findByText("Redémarrer la machine Windows ?")).toBeTruthy();
    expect(screen.getByText(/lance « shutdown \/r \/t 0 »/)).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Redémarrer" }));
    await waitFor(() => expect(inputs().filter((e) => e.type === "key" && e.scancode === 19).length).toBe(2));
    expect(inputs().some((e) => e.type === "unicode")).toBe(false);
    await waitFor(() => expect(inputs().filter((e) => e.type === "unicode" && e.pressed).map((e) => e.char).join("")).toBe("shutdown /r /t 0"), {
      timeout: 3000,
    });
    expect(inputs().slice(-2)).toEqual([
      { type: "key", scancode: 28, extended: false, pressed: true },
      { type: "key", scancode: 28, extended: false, pressed: false },
    ]);
  });
});
