import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { clampMenuPosition, ContextMenu } from "./ContextMenu";
import { ConfirmDialog } from "./ConfirmDialog";
import { NameDialog } from "./NameDialog";
import { ToggleSwitch } from "./ToggleSwitch";

describe("ContextMenu", () => {
  it.each([
    [100, 100, { x: 100, y: 100 }],
    [1000, 790, { x: 792, y: 692 }],
    [-20, 3, { x: 8, y: 8 }],
  ])("places (%i, %i) inside a 1000×800 window", (x, y, out) => {
    expect(clampMenuPosition(x, y, 200, 100, 1000, 800)).toEqual(out);
  });

  it("closes before running the chosen item, and never draws a leading separator", () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    render(
      <ContextMenu
        menu={{ x: 5, y: 5, items: [{ label: "A", separatorBefore: true, onSelect: () => order.push("A") }, { label: "B", separatorBefore: true, hint: "Ctrl+B", onSelect: () => {} }] }}
        onClose={onClose}
      />,
    );
    expect(document.querySelectorAll(".context-menu-sep")).toHaveLength(1);
    expect(screen.getByText("Ctrl+B").className).toBe("context-menu-hint");
    fireEvent.click(screen.getByRole("menuitem", { name: "A" }));
    expect(order).toEqual(["close", "A"]);
  });

  it.each([
    ["a press outside", () => fireEvent.mouseDown(document.body)],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["a resize", () => fireEvent(window, new Event("resize"))],
    ["a blur", () => fireEvent(window, new Event("blur"))],
  ])("closes on %s", (_, trigger) => {
    const onClose = vi.fn();
    render(<ContextMenu menu={{ x: 5, y: 5, items: [{ label: "A", onSelect: () => {} }] }} onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole("menuitem"));
    expect(onClose).not.toHaveBeenCalled();
    trigger();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("dialogs and switch", () => {
  it("NameDialog selects its text and passes the trimmed name", () => {
    const onConfirm = vi.fn();
    render(<NameDialog title="T" label="Nom" initial="abc" confirmLabel="OK" onCancel={() => {}} onConfirm={onConfirm} />);
    const input = screen.getByLabelText("Nom") as HTMLInputElement;
    expect(input.id).toBe("name-dialog-input");
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 3]);
    fireEvent.change(input, { target: { value: "  x y " } });
    fireEvent.submit(input.form!);
    expect(onConfirm).toHaveBeenCalledWith("x y");
  });

  it("ConfirmDialog focuses Annuler and cancels on the overlay only", () => {
    const onCancel = vi.fn();
    render(<ConfirmDialog title="T" message="M" confirmLabel="Supprimer" onCancel={onCancel} onConfirm={() => {}} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Annuler" }));
    expect(screen.getByRole("button", { name: "Supprimer" }).className).toContain("btn-danger");
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".modal-overlay")!);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("ToggleSwitch reflects its state in its class", () => {
    const onChange = vi.fn();
    const { rerender } = render(<ToggleSwitch checked={false} onChange={onChange} label="Lecteurs" />);
    fireEvent.click(screen.getByRole("switch", { name: "Lecteurs" }));
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(<ToggleSwitch checked onChange={onChange} label="Lecteurs" disabled />);
    expect(document.querySelector("label")!.className).toBe("toggle on disabled");
  });
});
