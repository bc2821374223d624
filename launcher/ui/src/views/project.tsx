// The Project dialog: one catalogue project with its facts, description, versions and gallery; installing a mod,
// resource pack or shader asks the core for a plan, installing a pack hands the version back to the caller.

import { Bug, ChevronDown, ChevronRight, Code, Download, ExternalLink, Globe, Package } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";
import type { Instance, ProjectDetails, ProjectVersion } from "../bridge/types";
import { Badge, Button, cx, Dialog, ProviderBadge, RemoteImage, Spinner, Toggle } from "../components/ui";
import { formatCount, formatSize, loaderLabel } from "../lib/format";
import { renderMarkdown, sanitizeHtml } from "../lib/markdown";
import type { Plan } from "../lib/plan";
import { commands, openUrl } from "../state/commands";
import { usePage } from "../state/context";
import { useCommand } from "../state/use-command";
import { normalizeError, type ErrorObject } from "../state/model";
import { PlanDialog } from "./plan";

export const MAX_VERSIONS_SHOWN = 60;

export function shownFile(v: ProjectVersion) {
  return v.files.find((f) => f.primary) ?? v.files[0];
}

// Rendered author text: links never navigate the window; their https address opens in the system browser.
function AuthorText({ html }: { html: string }) {
  return (
    <div
      class="markdown selectable"
      // The text has been through sanitizeHtml: a small tag set, https addresses only, nothing that runs.
      dangerouslySetInnerHTML={{ __html: html }}
      onClick={(e) => {
        const link = (e.target as Element).closest("a");
        if (!link) return;
        e.preventDefault();
        const href = link.getAttribute("href");
        if (href) void openUrl(href).catch(() => undefined);
      }}
    />
  );
}

type Tab = "about" | "versions" | "gallery";

export function ProjectDialog(props: {
  provider: string;
  projectId: string;
  instance: Instance | null;
  onClose: () => void;
  onInstallPack?: (version: ProjectVersion | null) => void;
}) {
  const { provider, projectId, instance } = props;
  const page = usePage();
  const [project, setProject] = useState<ProjectDetails | null>(null);
  const [loadError, setLoadError] = useState<ErrorObject | null>(null);
  const [tab, setTab] = useState<Tab>("about");
  const [versions, setVersions] = useState<ProjectVersion[] | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [review, setReview] = useState<{ plan: Plan; request: PlanRequest } | null>(null);
  const replans = useRef(0);

  useCommand(
    () => {
      setProject(null);
      setLoadError(null);
      return commands.project(provider, projectId);
    },
    [provider, projectId],
    setProject,
    (err) => setLoadError(normalizeError(err)),
  );

  const isPack = project?.kind === "modpack";
  const filtered = !showAll && !!instance && !isPack;

  useCommand(
    () => {
      if (!project) return null;
      setVersions(null);
      const minecraft = filtered ? instance!.minecraft : null;
      const loader = filtered && project.kind === "mod" ? instance!.loader : null;
      return commands.projectVersions(provider, project.project_id, minecraft, loader);
    },
    // The same instance keeps its list across record reloads.
    [project, showAll, instance?.id],
    setVersions,
    (err) => {
      setVersions([]);
      page.fail("Could not load versions", err);
    },
  );

  const install = async (version: ProjectVersion | null) => {
    if (!project) return;
    if (isPack) {
      props.onInstallPack?.(version);
      return;
    }
    if (!instance) {
      page.fail("Select an instance first", {
        kind: "invalid",
        message: "Pick or create an instance on the Instances page.",
      });
      return;
    }
    const request: PlanRequest = {
      provider,
      project_id: project.project_id,
      version_id: version?.version_id ?? null,
      kind: project.kind,
    };
    setBusy(version?.version_id ?? "latest");
    try {
      const plan = (await commands.planInstall(instance.id, [request], [])) as Plan;
      setReview({ plan, request });
    } catch (err) {
      page.fail("Could not resolve dependencies", err);
    } finally {
      setBusy(null);
    }
  };

  // The answer replaces the plan under review; a failed re-plan keeps the previous one and says nothing.
  const replan = async (optional: string[]) => {
    if (!instance || !review) return;
    const { request } = review;
    const asked = ++replans.current;
    try {
      const plan = (await commands.planInstall(instance.id, [request], optional)) as Plan;
      // Only the newest choice's plan may be shown: an older answer arriving late would offer changes the switches
      // no longer show. And only onto the review it was asked for: not after a close, nor onto a newer install's.
      if (asked !== replans.current) return;
      setReview((r) => (r?.request === request ? { plan, request } : r));
    } catch {
      // Left as it was.
    }
  };

  const description = project
    ? project.body_format === "html"
      ? sanitizeHtml(project.body)
      : renderMarkdown(project.body)
    : "";
  const changelog = (text: string) => (provider === "curseforge" ? sanitizeHtml(text) : renderMarkdown(text));
  const open = (url: string) => void openUrl(url).catch((err) => page.fail("Could not open the page", err));

  return (
    <>
      <Dialog title={project ? project.title : "Loading…"} onClose={props.onClose} wide class="project-dialog">
        {loadError ? <div class="callout error">{loadError.message}</div> : null}
        {!project && !loadError ? <Spinner /> : null}
        {project ? (
          <>
            <div class="project-head">
              <div class="thumb large">
                <RemoteImage src={project.icon_url} fallback={<Package size={28} />} />
              </div>
              <div class="project-facts">
                <div class="badge-row">
                  <ProviderBadge provider={project.provider} />
                  {project.loaders.slice(0, 4).map((l) => (
                    <Badge key={l} text={l} />
                  ))}
                  {project.license ? <Badge text={project.license} /> : null}
                  {project.distribution_allowed === false ? (
                    <Badge
                      tone="warn"
                      text="Manual download"
                      title="The author blocks third-party downloads; files are downloaded manually"
                    />
                  ) : null}
                </div>
                <p class="muted">{project.description}</p>
                <div class="small faint">
                  by {project.authors.length > 0 ? project.authors.join(", ") : "unknown"} ·{" "}
                  {formatCount(project.downloads)} downloads · {project.game_versions.slice(-3).join(", ")}
                </div>
              </div>
              <div class="project-actions">
                <Button
                  tone="primary"
                  icon={busy === "latest" ? <Spinner /> : <Download size={16} />}
                  label={isPack ? "Install modpack" : instance ? `Install to ${instance.name}` : "Install"}
                  disabled={busy !== null}
                  onClick={() => void install(null)}
                />
                <div class="row">
                  <IconLink title="Project page" icon={<Globe size={15} />} onClick={() => open(project.project_url)} />
                  {project.source_url ? (
                    <IconLink title="Source" icon={<Code size={15} />} onClick={() => open(project.source_url!)} />
                  ) : null}
                  {project.issues_url ? (
                    <IconLink title="Issues" icon={<Bug size={15} />} onClick={() => open(project.issues_url!)} />
                  ) : null}
                </div>
              </div>
            </div>
            <div class="tabs" role="tablist">
              <TabButton on={tab === "about"} label="Description" onClick={() => setTab("about")} />
              <TabButton
                on={tab === "versions"}
                label={versions ? `Versions (${versions.length})` : "Versions"}
                onClick={() => setTab("versions")}
              />
              {project.gallery.length > 0 ? (
                <TabButton
                  on={tab === "gallery"}
                  label={`Gallery (${project.gallery.length})`}
                  onClick={() => setTab("gallery")}
                />
              ) : null}
            </div>
            {tab === "about" ? description ? <AuthorText html={description} /> : <p>No description.</p> : null}
            {tab === "gallery" ? (
              <div class="image-strip project-gallery">
                {project.gallery.map((g) => (
                  <img key={g.url} src={g.url} alt={g.title ?? ""} title={g.title ?? undefined} loading="lazy" />
                ))}
              </div>
            ) : null}
            {tab === "versions" ? (
              <div class="version-list">
                {instance && !isPack ? (
                  <div class="version-filter">
                    <span class="muted grow">
                      {showAll
                        ? "Showing every version"
                        : `Showing versions for ${instance.minecraft} · ${loaderLabel(instance.loader)}`}
                    </span>
                    <span>Show all versions</span>
                    <Toggle checked={showAll} onChange={setShowAll} label="Show all versions" />
                  </div>
                ) : null}
                {versions === null ? <Spinner /> : null}
                {versions && versions.length === 0 ? (
                  <p class="muted">No versions match. Turn on “Show all versions” to browse others.</p>
                ) : null}
                {versions?.slice(0, MAX_VERSIONS_SHOWN).map((v) => {
                  const file = shownFile(v);
                  const isOpen = expanded === v.version_id;
                  return (
                    <div class="version-row" key={v.version_id} data-version={v.version_id}>
                      <div class="version-line">
                        <button
                          type="button"
                          class="icon-btn"
                          aria-label={isOpen ? "Collapse" : "Expand"}
                          aria-expanded={isOpen}
                          onClick={() => setExpanded(isOpen ? null : v.version_id)}
                        >
                          {isOpen ? <ChevronDown size={15} /> : <ChevronRight size={15} />}
                        </button>
                        <div class="grow title-cell">
                          <span class="title">
                            {v.version_number}{" "}
                            {v.release_type !== "release" ? <Badge tone="warn" text={v.release_type} /> : null}
                          </span>
                          <span class="subtitle">
                            {v.game_versions.slice(0, 6).join(", ")} · {v.loaders.join(", ")} ·{" "}
                            {new Date(v.published).toLocaleDateString()}
                            {file ? ` · ${formatSize(file.size)}` : ""}
                          </span>
                        </div>
                        {file && !file.url && v.manual_url ? (
                          <Button
                            size="sm"
                            icon={<ExternalLink size={14} />}
                            label="File page"
                            onClick={() => open(v.manual_url!)}
                          />
                        ) : null}
                        <Button
                          size="sm"
                          icon={busy === v.version_id ? <Spinner /> : <Download size={14} />}
                          label="Install"
                          disabled={busy !== null}
                          onClick={() => void install(v)}
                        />
                      </div>
                      {isOpen ? (
                        <div class="version-detail">
                          {v.dependencies.length > 0 ? (
                            <p class="small muted">
                              Dependencies: {v.dependencies.map((d) => `${d.project_id} (${d.kind})`).join(", ")}
                            </p>
                          ) : null}
                          {v.changelog ? <AuthorText html={changelog(v.changelog)} /> : <p>No changelog provided.</p>}
                        </div>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            ) : null}
          </>
        ) : null}
      </Dialog>
      {review && instance && project ? (
        <PlanDialog
          instanceId={instance.id}
          title={`Install ${project.title}`}
          plan={review.plan}
          reason="install"
          onClose={() => setReview(null)}
          onReplan={replan}
        />
      ) : null}
    </>
  );
}

interface PlanRequest {
  provider: string;
  project_id: string;
  version_id: string | null;
  kind: string;
}

function TabButton(props: { on: boolean; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={props.on}
      class={cx("tab", props.on && "on")}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

function IconLink(props: { title: string; icon: ComponentChildren; onClick: () => void }) {
  return (
    <button type="button" class="icon-btn" title={props.title} aria-label={props.title} onClick={props.onClick}>
      {props.icon}
    </button>
  );
}
