// "Paramètres": the application's settings in their sections.
import { X } from "lucide-react";
import { Modal } from "../components/Modal";
import { GeneralPanel } from "./GeneralPanel";
import { AppearancePanel } from "./AppearancePanel";
import { SecurityPanel } from "./SecurityPanel";
import { SyncPanel } from "./SyncPanel";
import { OmbixPanel } from "./OmbixPanel";
import { settingsPanels } from "../app/settingsPanels";

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="settings-section" aria-label={title}>
      <h3 className="settings-section-title">{title}</h3>
      {children}
    </section>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { netbox: NetboxPanel } = settingsPanels.filled;
  // The agent section is drawn from here until the agent folder fills its place.
  const Ombix = settingsPanels.filled.ombix ?? OmbixPanel;
  return (
    <Modal label="Paramètres" onCancel={onClose} className="settings-dialog">
      <div className="settings-header">
        <h2 className="modal-title">Paramètres</h2>
        <button type="button" className="btn-icon" aria-label="Fermer les paramètres" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="settings-body">
        <Section title="Général">
          <GeneralPanel />
        </Section>
        <Section title="Apparence">
          <AppearancePanel />
        </Section>
        <Section title="Sécurité">
          <SecurityPanel />
        </Section>
        <Section title="Synchronisation">
          <SyncPanel />
        </Section>
        {NetboxPanel ? (
          <Section title="NetBox">
            <NetboxPanel />
          </Section>
        ) : null}
        <Section title="Halvex Ombix">
          <Ombix />
        </Section>
      </div>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Fermer
        </button>
      </div>
    </Modal>
  );
}
