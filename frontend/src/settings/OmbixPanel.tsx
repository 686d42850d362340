// "Halvex Ombix": the inventory switch of this device and the agent server's reachability,
// both through the sync server.
import { useEffect, useState } from "react";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { getBackend } from "../api/backend";
import { useAppStore } from "../store/appStore";
import { inventorySentNotice, inventorySwitchNotice, ombixFailure, ombixStatusOutcome, type Outcome } from "../core/settingsRules";
import { OutcomeLine } from "./SyncPanel";

export function OmbixPanel() {
  const syncEnabled = useAppStore((s) => Boolean(s.vault?.settings?.sync?.enabled));
  const pushToast = useAppStore((s) => s.pushToast);
  const [inventory, setInventory] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Outcome | null>(null);

  useEffect(() => {
    let live = true;
    const api = getBackend();
    api.ombixSettings().then(
      (s) => live && setInventory(Boolean(s?.inventory)),
      () => {},
    );
    setStatus(ombixStatusOutcome(syncEnabled, null));
    if (syncEnabled) {
      api.ombixRequest("GET", "/status").then(
        () => live && setStatus(ombixStatusOutcome(true, { ok: true })),
        (error) => live && setStatus(ombixStatusOutcome(true, { ok: false, error })),
      );
    }
    return () => {
      live = false;
    };
  }, [syncEnabled]);

  const setSwitch = async (on: boolean) => {
    setBusy(true);
    try {
      const sent = await getBackend().ombixSetInventory(on);
      setInventory(on);
      pushToast(inventorySwitchNotice(on, sent));
    } catch (e) {
      pushToast(ombixFailure(e));
    } finally {
      setBusy(false);
    }
  };

  const pushNow = async () => {
    setBusy(true);
    try {
      pushToast(inventorySentNotice(await getBackend().ombixPushInventory()));
    } catch (e) {
      pushToast(ombixFailure(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      {status && <OutcomeLine outcome={status} />}
      <div className="settings-row">
        <span>Envoyer l’inventaire à Ombix</span>
        <ToggleSwitch
          checked={inventory}
          disabled={busy || !syncEnabled}
          label="Envoyer l'inventaire à Ombix"
          onChange={(on) => void setSwitch(on)}
        />
      </div>
      <p className="settings-hint">
        Nom, hôte, port, protocole, dossier et étiquettes — jamais d’identifiants. Ombix s’en sert pour savoir quelles
        machines existent et pour son bouton « Ouvrir dans Zuvova ». Réglage propre à cet appareil ; une fois activé,
        l’inventaire est renvoyé après chaque modification.
      </p>
      <button
        type="button"
        className="btn btn-ghost"
        disabled={busy || !inventory || !syncEnabled}
        title={inventory ? undefined : "Activez d’abord l’envoi de l’inventaire"}
        onClick={() => void pushNow()}
      >
        Envoyer maintenant
      </button>
    </>
  );
}
