import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { render } from "@testing-library/react";
import "../theme/theme.css";
import { emptyVault, installFakeShell, type FakeShell } from "../test/fakeShell";
import { installFakeClock, type FakeClock } from "../test/fakeClock";
import { newConnection } from "../core/vaultDoc";
import { resetAppStore, useAppStore } from "../store/appStore";
import { ImmersiveBar } from "./ImmersiveBar";

let shell: FakeShell;
let clock: FakeClock;

beforeEach(async () => {
  localStorage.clear();
  resetAppStore();
  shell = installFakeShell();
  const connections = [
    newConnection({ id: "a", name: "alpha", host: "h", port: 22, protocol: "serial" }),
    newConnection({ id: "b", name: "bravo", host: "h", port: 22, protocol: "serial" }),
  ];
  useAppStore.setState({ locked: false, vault: { ...emptyVault(), connections }, windowFullscreen: true });
  await useAppStore.getState().openConnectionSession("a");
  await useAppStore.getState().openConnectionSession("b");
  clock = installFakeClock();
});

afterEach(() => {
  clock.restore();
  resetAppStore();
  shell.uninstall();
});

const bar = () => document.querySelector(".immersive-bar")!;
const shown = () => bar().classList.contains("shown");
const advance = (ms: number) => act(() => clock.advance(ms));
const hover = (el: Element, type: "mouseover" | "mouseout") =>
  act(() => {
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, relatedTarget: document.body }));
  });

describe("ImmersiveBar visibility", () => {
  it("shows after a session switch for 1400 ms, while hovered, and hides after leaving", async () => {
    render(<ImmersiveBar />);
    expect(shown()).toBe(true);
    await advance(1399);
    expect(shown()).toBe(true);
    await advance(1);
    expect(shown()).toBe(false);
    // Hidden beyond the left edge.
    expect((bar() as HTMLElement).style.transform).toMatch(/^translateX\(-\d+px\)$/);

    act(() => useAppStore.getState().setActiveSession(useAppStore.getState().sessions[0].id));
    expect(shown()).toBe(true);
    await advance(1400);
    expect(shown()).toBe(false);

    const zone = document.querySelector(".immersive-hotzone.hotzone-left")!;
    await hover(zone, "mouseover");
    expect(shown()).toBe(true);
    await hover(zone, "mouseout");
    await advance(1599);
    expect(shown()).toBe(true);
    await advance(1);
    expect(shown()).toBe(false);

    await hover(bar(), "mouseover");
    expect(shown()).toBe(true);
    await hover(bar(), "mouseout");
    await advance(349);
    expect(shown()).toBe(true);
    // Back over it before the hide: it stays.
    await hover(bar(), "mouseover");
    await advance(1000);
    expect(shown()).toBe(true);
    await hover(bar(), "mouseout");
    await advance(350);
    expect(shown()).toBe(false);
  });
});
