// The terms, privacy policy and legal notices: a page of their own, and the gate shown until the
// player accepts the current terms version.

import { FileText, Scale, Shield } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import { shell } from "../bridge/bridge";
import { LEGAL_DOCUMENTS, type LegalDocument } from "../lib/legal";
import { commands } from "../state/commands";
import { usePage } from "../state/context";
import { TERMS_VERSION } from "../state/model";
import { useLayer } from "../components/layers";
import { Button, cx, LogoMark } from "../components/ui";

export function LegalDocumentBlock({ doc }: { doc: LegalDocument }) {
  return (
    <article class="legal-doc selectable">
      <h2>{doc.title}</h2>
      <div class="legal-updated">Last updated {doc.updated}</div>
      {doc.sections.map((s) => (
        <section key={s.heading}>
          <h3>{s.heading}</h3>
          {s.body.map((p, i) => (
            <p key={i}>{p}</p>
          ))}
        </section>
      ))}
    </article>
  );
}

const DOC_ICONS = { terms: FileText, privacy: Shield, notices: Scale } as const;

export function LegalView() {
  const page = usePage();
  const [chosen, setChosen] = useState<LegalDocument["id"]>("terms");
  const accepted = page.boot.value?.settings.accepted_terms === TERMS_VERSION;
  const doc = LEGAL_DOCUMENTS.find((d) => d.id === chosen) ?? (LEGAL_DOCUMENTS[0] as LegalDocument);
  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="eyebrow">Legal</div>
          <h1>Terms &amp; policies</h1>
          <p class="page-desc">
            {accepted ? `You accepted these terms (version ${TERMS_VERSION}).` : "Please review these documents."}
          </p>
        </div>
      </div>
      <div class="legal-layout">
        <nav class="legal-list" aria-label="Documents">
          {LEGAL_DOCUMENTS.map((d) => {
            const Icon = DOC_ICONS[d.id];
            return (
              <button
                type="button"
                key={d.id}
                class={cx("legal-entry", d.id === chosen && "on")}
                onClick={() => setChosen(d.id)}
              >
                <Icon size={16} />
                <span>{d.title}</span>
              </button>
            );
          })}
        </nav>
        <div class="card legal-card">
          <LegalDocumentBlock doc={doc} />
        </div>
      </div>
    </div>
  );
}

export function TermsGate() {
  const page = usePage();
  const boot = page.boot.value;
  const [tab, setTab] = useState<"terms" | "privacy">("terms");
  const [agreed, setAgreed] = useState(false);
  const [saving, setSaving] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shown = !!boot && boot.settings.accepted_terms !== TERMS_VERSION;
  // Modal above everything, and deaf to Escape: only Accept or Decline ends it.
  useLayer(shown, box, { modal: true, topmost: true });
  if (!boot || !shown) return null;
  const doc = LEGAL_DOCUMENTS.find((d) => d.id === tab) as LegalDocument;

  const accept = async () => {
    if (!agreed || saving) return;
    setSaving(true);
    try {
      await commands.settingsSave({ ...boot.settings, accepted_terms: TERMS_VERSION });
    } catch (err) {
      page.fail("Could not save", err);
      setSaving(false);
      return;
    }
    await page.refresh();
    setSaving(false);
  };

  return (
    <div class="dialog-backdrop terms-gate">
      <div ref={box} class="dialog wide" role="dialog" aria-modal="true" aria-labelledby="terms-title">
        <div class="dialog-head terms-head">
          <LogoMark size={34} />
          <div>
            <h2 id="terms-title">Welcome to Kavro Client</h2>
            <div class="muted small">Please read and accept the terms to continue.</div>
          </div>
        </div>
        <div class="terms-tabs" role="tablist">
          {(["terms", "privacy"] as const).map((id) => (
            <button
              type="button"
              role="tab"
              key={id}
              aria-selected={tab === id}
              class={cx("tab", tab === id && "on")}
              onClick={() => setTab(id)}
            >
              {id === "terms" ? "Terms of Service" : "Privacy Policy"}
            </button>
          ))}
        </div>
        <div class="dialog-body terms-body" tabIndex={0}>
          <LegalDocumentBlock doc={doc} />
        </div>
        <div class="dialog-foot">
          <label class="terms-check">
            <input
              type="checkbox"
              checked={agreed}
              onChange={(e) => setAgreed((e.currentTarget as HTMLInputElement).checked)}
            />
            <span>I have read and agree to the Terms of Service and Privacy Policy</span>
          </label>
          <Button tone="ghost" label="Decline" onClick={() => void shell.close().catch(() => undefined)} />
          <Button tone="primary" label="Accept and continue" disabled={!agreed || saving} onClick={accept} />
        </div>
      </div>
    </div>
  );
}
