// The one form of the places that a view leaves to other modules (the main layout's dialogs,
// the sidebar's panels, the SSH tab's bars and panes): a typed table filled once at start by
// the feature that owns each place, and read by the view when it draws.
//
//   export const layoutSlots = slotTable<LayoutSlots>();      // beside the view
//   layoutSlots.register("keysManager", KeyManagerDialog);     // in the feature's register()
//   const { keysManager: KeysManager } = layoutSlots.filled;   // in the view

export interface SlotTable<S extends object> {
  /** The places filled so far; an empty place draws nothing. */
  readonly filled: Readonly<Partial<S>>;
  register<K extends keyof S>(name: K, value: S[K]): void;
}

export function slotTable<S extends object>(): SlotTable<S> {
  const filled: Partial<S> = {};
  return {
    filled,
    register(name, value) {
      filled[name] = value;
    },
  };
}
