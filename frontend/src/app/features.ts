// A feature folder (sftp/, rdp/, keys/, agent/, netbox/, sync/, settings/, hostfacts/) exports one Feature
// from its index.ts, and main.tsx lists every feature once. register() runs before the first
// render and fills the places the feature owns:
//   layoutSlots   (app/layoutSlots.ts)        dialogs of the main layout, the RDP pane
//   sidebarPanels (library/sidebarPanels.ts)  the settings dialog, the assistant chat
//   settingsPanels (app/settingsPanels.ts)    the NetBox and agent sections of the settings dialog
//   sshViewSlots  (sessions/sshViewSlots.ts)  host bar, command panel, file browser, editor
// A feature imports the frame and the layers below it, never another feature.
export interface Feature {
  readonly name: string;
  register(): void;
}

export function registerFeatures(features: readonly Feature[]): void {
  for (const f of features) f.register();
}
