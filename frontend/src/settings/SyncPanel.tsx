// "Synchronisation": the server account, the switch, the connection test, the live state and
// a manual cycle (the conflict message of the cycle points here).
import { useEffect, useState } from "react";
import { Eye, EyeOff } from "lucide-react";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { fieldProps } from "../components/Modal";
import { useAppStore } from "../store/appStore";
import { syncStateText } from "../library/syncState";
import {
  canTestSync,
  syncFieldWrite,
  syncFormOf,
  syncNowOutcome,
  syncSwitchWrite,
  syncTestOutcome,
  type Outcome,
  type SyncForm,
} from "../core/settingsRules";

export function SyncPanel() {
  const stored = useAppStore((s) => s.vault?.settings?.sync);
  const syncStatus = useAppStore((s) => s.syncStatus);
  const refreshSyncStatus = useAppStore((s) => s.refreshSyncStatus);
  const setSyncConfig = useAppStore((s) => s.setSyncConfig);
  const testSync = useAppStore((s) => s.testSync);
  const syncNow = useAppStore((s) => s.syncNow);
  const enabled = Boolean(stored?.enabled);
  const [form, setForm] = useState<SyncForm>(() => syncFormOf(stored));
  const [showPassword, setShowPassword] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<Outcome | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [syncResult, setSyncResult] = useState<Outcome | null>(null);

  useEffect(() => {
    void refreshSyncStatus();
  }, [refreshSyncStatus]);

  const edit = (fields: Partial<SyncForm>) => setForm((f) => ({ ...f, ...fields }));
  const leave = () => {
    const write = syncFieldWrite(form, enabled);
    if (write) setSyncConfig(write);
  };

  const test = async () => {
    setTesting(true);
    setTestResult(null);
    try {
      await testSync(form.url, form.username, form.password);
      setTestResult(syncTestOutcome({ ok: true }));
    } catch (error) {
      setTestResult(syncTestOutcome({ ok: false, error }));
    } finally {
      setTesting(false);
    }
  };

  const runNow = async () => {
    setSyncing(true);
    setSyncResult(null);
    try {
      await syncNow();
      setSyncResult(syncNowOutcome({ ok: true }));
    } catch (error) {
      setSyncResult(syncNowOutcome({ ok: false, error }));
    } finally {
      setSyncing(false);
      void refreshSyncStatus();
    }
  };

  const state = syncStateText(enabled, syncStatus);
  return (
    <>
      <div className="settings-row">
        <span>Synchronisation temps réel</span>
        <ToggleSwitch
          checked={enabled}
          label="Activer la synchronisation"
          onChange={(on) => {
            setTestResult(null);
            setSyncConfig(syncSwitchWrite(form, on));
          }}
        />
      </div>

      <label className="field-label" htmlFor="settings-sync-url">
        Adresse du serveur
      </label>
      <input
        id="settings-sync-url"
        type="url"
        className="text-input"
        placeholder="https://sync.mon-domaine.fr"
        value={form.url}
        onChange={(e) => edit({ url: e.target.value })}
        onBlur={leave}
        {...fieldProps}
      />
      <label className="field-label" htmlFor="settings-sync-user">
        Utilisateur
      </label>
      <input
        id="settings-sync-user"
        className="text-input"
        placeholder="Nom d'utilisateur du compte"
        value={form.username}
        onChange={(e) => edit({ username: e.target.value })}
        onBlur={leave}
        {...fieldProps}
      />
      <label className="field-label" htmlFor="settings-sync-password">
        Mot de passe
      </label>
      <div className="settings-password">
        <input
          id="settings-sync-password"
          type={showPassword ? "text" : "password"}
          className="text-input"
          placeholder="Mot de passe du compte"
          value={form.password}
          onChange={(e) => edit({ password: e.target.value })}
          onBlur={leave}
          {...fieldProps}
        />
        <button
          type="button"
          className="btn-icon"
          aria-label={showPassword ? "Masquer le mot de passe" : "Afficher le mot de passe"}
          onClick={() => setShowPassword((v) => !v)}
        >
          {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
        </button>
      </div>

      <div className="settings-choice">
        <button type="button" className="btn btn-ghost" disabled={!canTestSync(form, testing)} onClick={() => void test()}>
          {testing ? "Test en cours…" : "Tester la connexion"}
        </button>
        <button type="button" className="btn btn-ghost" disabled={!enabled || syncing} onClick={() => void runNow()}>
          {syncing ? "Synchronisation…" : "Synchroniser maintenant"}
        </button>
      </div>
      {testResult && <OutcomeLine outcome={testResult} />}
      {syncResult && <OutcomeLine outcome={syncResult} />}

      <p className={`settings-sync-state sync-${state.tone}`} data-testid="settings-sync-state">
        <span className="vault-status-dot" aria-hidden="true" />
        {state.text}
      </p>
    </>
  );
}

export function OutcomeLine({ outcome }: { outcome: Outcome }) {
  return (
    <p className={`settings-outcome settings-outcome-${outcome.tone}`} role="status">
      {outcome.text}
    </p>
  );
}
