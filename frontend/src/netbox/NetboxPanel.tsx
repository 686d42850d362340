// The "NetBox" section of the settings: address, API token, tag, the self-signed certificate choice,
// and a connection test of the values as typed, before they are saved.
import { useState } from "react";
import { Eye, EyeOff } from "lucide-react";
import { getBackend } from "../api/backend";
import { fieldProps } from "../components/Modal";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { errorText } from "../core/vaultDoc";
import { useAppStore } from "../store/appStore";
import { canTestNetbox, netboxFormOf, netboxWrite, type NetboxForm } from "./netboxSettings";
import "./netbox.css";

type TestResult = { ok: boolean; text: string };

export function NetboxPanel() {
  const stored = useAppStore((s) => s.vault?.settings?.netbox);
  const setNetboxConfig = useAppStore((s) => s.setNetboxConfig);
  const [form, setForm] = useState<NetboxForm>(() => netboxFormOf(stored));
  const [showToken, setShowToken] = useState(false);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);

  const edit = (fields: Partial<NetboxForm>) => setForm((f) => ({ ...f, ...fields }));
  const save = (values: NetboxForm) => setNetboxConfig(netboxWrite(values));

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      const version = await getBackend().netboxTest(form.url.trim(), form.token.trim(), form.insecureTls);
      setResult({ ok: true, text: `Connexion réussie — NetBox ${version}` });
    } catch (error) {
      setResult({ ok: false, text: errorText(error, "Échec de la connexion") });
    } finally {
      setTesting(false);
    }
  };

  return (
    <>
      <p className="field-label">
        IPAM <span className="netbox-hint">— bouton « Synchroniser vers NetBox » d’un dossier</span>
      </p>
      <input
        type="url"
        className="text-input"
        aria-label="Adresse de NetBox"
        placeholder="https://netbox.lan"
        value={form.url}
        onChange={(e) => edit({ url: e.target.value })}
        onBlur={() => save(form)}
        {...fieldProps}
      />
      <div className="netbox-token">
        <input
          type={showToken ? "text" : "password"}
          className="text-input"
          aria-label="Jeton d'API NetBox"
          placeholder="Jeton d'API (droits d'écriture IPAM)"
          value={form.token}
          onChange={(e) => edit({ token: e.target.value })}
          onBlur={() => save(form)}
          {...fieldProps}
        />
        <button
          type="button"
          className="btn-icon"
          aria-label={showToken ? "Masquer le jeton" : "Afficher le jeton"}
          onClick={() => setShowToken((v) => !v)}
        >
          {showToken ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
        </button>
      </div>
      <input
        className="text-input"
        aria-label="Étiquette NetBox"
        placeholder="Étiquette posée sur les adresses (vide = aucune)"
        value={form.tag}
        onChange={(e) => edit({ tag: e.target.value })}
        onBlur={() => save(form)}
        {...fieldProps}
      />
      <div className="netbox-switch">
        <span>Accepter un certificat auto-signé</span>
        <ToggleSwitch
          checked={form.insecureTls}
          label="Accepter un certificat auto-signé"
          onChange={(on) => {
            const next = { ...form, insecureTls: on };
            setForm(next);
            save(next);
          }}
        />
      </div>
      <div className="netbox-test">
        <button type="button" className="btn btn-ghost" disabled={!canTestNetbox(form, testing)} onClick={() => void test()}>
          {testing ? "Test en cours…" : "Tester la connexion"}
        </button>
      </div>
      {result && (
        <p className={`settings-outcome ${result.ok ? "settings-outcome-ok" : "settings-outcome-error"}`} role="status">
          {result.text}
        </p>
      )}
    </>
  );
}
