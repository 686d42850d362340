import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { installFakeShell } from "./fakeShell";
import { getBackend } from "../api/backend";

describe("browser harness", () => {
  it("runs in Chromium with the fake shell", async () => {
    const shell = installFakeShell({ get_device_id: "abc" });
    render(<p>bonjour</p>);
    expect(screen.getByText("bonjour")).toBeTruthy();
    expect(navigator.userAgent).toMatch(/Chrome/);
    expect(await getBackend().getDeviceId()).toBe("abc");
    shell.uninstall();
  });
});
