import { describe, expect, it } from "vitest";
import { createRoot } from "react-dom/client";
import { act } from "react";
import { App } from "./App";

describe("App", () => {
  it("renders the product name", async () => {
    const div = document.createElement("div");
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => createRoot(div).render(<App />));
    expect(div.textContent).toBe("Halvex Zuvova");
  });
});
