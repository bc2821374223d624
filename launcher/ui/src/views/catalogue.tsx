// The catalogue browser (Modrinth and CurseForge, one content kind, filters and paging), its result cards and the
// Discover view built on it.

import { Download, Image, Package, Puzzle, Sparkles } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { Bootstrap, CategoryEntry, Instance, SearchAnswer, SearchHit } from "../bridge/types";
import { PageHero } from "../components/header";
import {
  Button,
  cx,
  EmptyState,
  NoInstance,
  ProviderBadge,
  RemoteImage,
  SearchBox,
  Segmented,
  Spinner,
  Toggle,
} from "../components/ui";
import {
  failedAnswer,
  KIND_NOUNS,
  pageCount,
  searchQuery,
  SORTS,
  TYPING_DELAY_MS,
  type ProviderFilter,
} from "../lib/catalogue";
import { formatCount, loaderLabel } from "../lib/format";
import { commands } from "../state/commands";
import { usePage } from "../state/context";
import { useCommand } from "../state/use-command";
import { useSessionText } from "../state/use-session-text";
import { normalizeError } from "../state/model";
import { ContentManager } from "./content";
import { ProjectDialog } from "./project";

export function curseforgeUsable(boot: Bootstrap | null): boolean {
  return !!boot?.curseforge_configured && !!boot.settings.curseforge_enabled;
}

const byline = (hit: SearchHit) => (hit.author.trim() === "" ? null : <div class="hit-author">by {hit.author}</div>);

// One search hit as a card: banner (first gallery image, else the catalogue's gradient), icon, title, author,
// description and downloads. `tall` gives packs their larger banner; `plain` the one gradient of Home's row.
// `compact` is the catalogue's row-sized card: no banner, the icon beside the text.
export function HitCard(props: {
  hit: SearchHit;
  tall?: boolean;
  plain?: boolean;
  compact?: boolean;
  onOpen: () => void;
  children?: ComponentChildren;
}) {
  const { hit } = props;
  const banner = hit.gallery[0];
  const icon = (
    <div class="hit-icon">
      <RemoteImage src={hit.icon_url} lazy fallback={<Package size={24} />} />
    </div>
  );
  if (props.compact) {
    return (
      <button
        type="button"
        class="hit-card compact"
        onClick={props.onOpen}
        data-hit={`${hit.provider}:${hit.project_id}`}
      >
        {icon}
        <div class="hit-body">
          <div class="hit-title">{hit.title}</div>
          {byline(hit)}
          <p class="hit-description">{hit.description}</p>
          <div class="hit-foot">
            <span>
              <Download size={12} /> {formatCount(hit.downloads)}
            </span>
            <ProviderBadge provider={hit.provider} />
            {props.children}
          </div>
        </div>
      </button>
    );
  }
  return (
    <button type="button" class="hit-card" onClick={props.onOpen} data-hit={`${hit.provider}:${hit.project_id}`}>
      <div
        class={cx(
          "hit-banner",
          props.tall && "tall",
          !banner && (props.plain ? "hit-banner-plain" : `hit-banner-${hit.provider}`),
        )}
        style={banner ? { backgroundImage: `url("${encodeURI(banner)}")` } : undefined}
      >
        <ProviderBadge provider={hit.provider} />
      </div>
      <div class="hit-body">
        {icon}
        <div class="hit-title">{hit.title}</div>
        {byline(hit)}
        <p class="hit-description">{hit.description}</p>
        <div class="hit-foot">
          <span>
            <Download size={12} /> {formatCount(hit.downloads)}
          </span>
          {props.children}
        </div>
      </div>
    </button>
  );
}

interface BrowserProps {
  kind: string;
  // Told whether a search is typed, so the page can lower its header and show more results.
  onSearching?: (typed: boolean) => void;
  onInstallPack?: (provider: string, projectId: string, versionId: string | null) => void;
}

// Keyed by kind where it is used, so a new kind starts with fresh filters.
export function CatalogueBrowser({ kind, onInstallPack, onSearching }: BrowserProps) {
  const page = usePage();
  const boot = page.boot.value;
  const instance = page.selected.value;
  const [provider, setProvider] = useState<ProviderFilter>("all");
  // The search text stays for the session; the filters start over.
  const [text, setText] = useSessionText(`catalogue:${kind}`);
  const [sort, setSort] = useState("relevance");
  const [category, setCategory] = useState("");
  const [categories, setCategories] = useState<CategoryEntry[]>([]);
  const [compatible, setCompatible] = useState(kind !== "modpack");
  const [version, setVersion] = useState("");
  const [pageNo, setPageNo] = useState(0);
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState<SearchHit | null>(null);
  const requests = useRef(0);

  useCommand(
    () => commands.categories(provider === "curseforge" ? "curseforge" : "modrinth", kind),
    [provider, kind],
    (list) => setCategories(list.map((c) => ({ id: c.id, name: c.name }))),
    () => setCategories([]),
  );

  useEffect(() => {
    const request = ++requests.current;
    setLoading(true);
    const query = searchQuery({ kind, text, sort, category, compatible, version, page: pageNo }, instance);
    const send = () => {
      commands
        .search(provider === "all" ? null : provider, query)
        .then(
          (a) => request === requests.current && setAnswer(a),
          (err) => request === requests.current && setAnswer(failedAnswer(provider, normalizeError(err).message)),
        )
        .finally(() => request === requests.current && setLoading(false));
    };
    if (text === "") {
      send();
      return undefined;
    }
    const timer = setTimeout(send, TYPING_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a reloaded record of the same instance must not search again
  }, [provider, text, sort, category, compatible, version, pageNo, kind, instance?.id]);

  const typed = text !== "";
  useEffect(() => onSearching?.(typed), [typed, onSearching]);

  // Every filter change starts again from the first page, in the same render, so it searches once.
  const reset =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      set(v);
      setPageNo(0);
    };
  const chooseProvider = (v: ProviderFilter) => {
    setProvider(v);
    setCategory("");
    setPageNo(0);
  };

  const pages = answer ? pageCount(answer.total) : 0;
  // CurseForge is offered only where it can answer: with a stored key and the setting on.
  const providerOptions = [
    { value: "all" as const, label: "All" },
    { value: "modrinth" as const, label: "Modrinth" },
    ...(curseforgeUsable(boot) ? [{ value: "curseforge" as const, label: "CurseForge" }] : []),
  ];
  const versionBox = (placeholder: string, alsoUnmatch: boolean) => (
    <input
      class="version-box"
      type="text"
      placeholder={placeholder}
      aria-label={placeholder}
      value={version}
      onInput={(e) => {
        reset(setVersion)(e.currentTarget.value.trim());
        if (alsoUnmatch) setCompatible(false);
      }}
    />
  );
  const goSettings = () => page.setPage("settings");

  return (
    <div class="catalogue" data-kind={kind}>
      <div class="filter-row">
        <Segmented value={provider} options={providerOptions} onChange={chooseProvider} />
        <SearchBox value={text} onInput={reset(setText)} placeholder={`Search ${KIND_NOUNS[kind] ?? kind}`} />
        <select aria-label="Category" value={category} onChange={(e) => reset(setCategory)(e.currentTarget.value)}>
          <option value="">All categories</option>
          {categories.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
        <select aria-label="Sort" value={sort} onChange={(e) => reset(setSort)(e.currentTarget.value)}>
          {SORTS.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
      </div>
      <div class="catalogue-line">
        <div class="catalogue-match">
          {instance && kind !== "modpack" ? (
            <>
              <Toggle
                checked={compatible}
                onChange={reset(setCompatible)}
                label="Compatible with the selected instance"
              />
              {compatible ? (
                <span>
                  Compatible with {instance.name} ({instance.minecraft}
                  {kind === "mod" ? ` · ${loaderLabel(instance.loader)}` : ""})
                </span>
              ) : (
                <>
                  <span>Browsing other versions</span>
                  {versionBox("Any version", false)}
                </>
              )}
            </>
          ) : (
            <>
              {versionBox("Minecraft version", true)}
              <span class="muted">
                {kind === "modpack"
                  ? "Each modpack installs into its own new instance."
                  : "Select an instance to install into."}
              </span>
            </>
          )}
        </div>
        <div class="catalogue-count muted">
          {loading ? (
            <Spinner />
          ) : answer ? (
            `${formatCount(answer.total)} ${answer.total === 1 ? "result" : "results"}`
          ) : null}
        </div>
      </div>
      {provider === "all" && !curseforgeUsable(boot) ? (
        <div class="callout info catalogue-callout">
          <span class="grow">Showing Modrinth only. Add a CurseForge API key to include CurseForge results.</span>
          <Button size="sm" label="Configure" onClick={goSettings} />
        </div>
      ) : null}
      {answer?.errors.map((e, i) => (
        <div class="callout warn catalogue-callout" key={i}>
          <span class="grow">
            {e.provider === "curseforge" ? "CurseForge" : "Modrinth"} is unavailable: {e.message}
          </span>
          {e.provider === "curseforge" ? <Button size="sm" label="Settings" onClick={goSettings} /> : null}
        </div>
      ))}
      {answer && answer.hits.length === 0 && !loading ? (
        <EmptyState
          icon={<Puzzle size={28} />}
          heading="No results"
          body="Try a different search, category or version filter."
        />
      ) : (
        <div class="hit-grid">
          {answer?.hits.map((h) => (
            <HitCard key={`${h.provider}:${h.project_id}`} hit={h} compact onOpen={() => setOpen(h)}>
              {h.categories.slice(0, 2).map((c) => (
                <span class="badge badge-neutral" key={c}>
                  {c}
                </span>
              ))}
            </HitCard>
          ))}
        </div>
      )}
      {pages > 1 ? (
        <div class="pager">
          <Button size="sm" label="Previous" disabled={pageNo === 0} onClick={() => setPageNo(pageNo - 1)} />
          <span>
            Page {pageNo + 1} of {pages}
          </span>
          <Button size="sm" label="Next" disabled={pageNo >= pages - 1} onClick={() => setPageNo(pageNo + 1)} />
        </div>
      ) : null}
      {open ? (
        <ProjectDialog
          provider={open.provider}
          projectId={open.project_id}
          instance={instance}
          onClose={() => setOpen(null)}
          onInstallPack={
            onInstallPack
              ? (v) => {
                  onInstallPack(open.provider, open.project_id, v?.version_id ?? null);
                  setOpen(null);
                }
              : undefined
          }
        />
      ) : null}
    </div>
  );
}

const KINDS: ReadonlyArray<{ value: string; label: string; blurb: string; seed: number; icon: ComponentChildren }> = [
  {
    value: "mod",
    label: "Mods",
    blurb: "Gameplay, utility and performance mods",
    seed: 31,
    icon: <Puzzle size={18} />,
  },
  {
    value: "resourcepack",
    label: "Resource packs",
    blurb: "Textures, sounds and PvP packs",
    seed: 37,
    icon: <Image size={18} />,
  },
  {
    value: "shaderpack",
    label: "Shaders",
    blurb: "Lighting and sky packs that run through Iris",
    seed: 41,
    icon: <Sparkles size={18} />,
  },
];

export function DiscoverView() {
  const page = usePage();
  const boot = page.boot.value;
  const instance: Instance | null = page.selected.value;
  const kind = KINDS.find((k) => k.value === page.discover.value) ?? KINDS[0]!;
  const [searching, setSearching] = useState(false);
  return (
    <div class="page full-bleed catalogue-page" data-view="discover">
      <PageHero
        compact={searching}
        seed={kind.seed}
        eyebrow={curseforgeUsable(boot) ? "Modrinth · CurseForge" : "Modrinth"}
        title={`Discover ${kind.label.toLowerCase()}`}
        body={
          instance
            ? `Everything here installs into ${instance.name} (${instance.minecraft}), with dependencies resolved and verified.`
            : "Select an instance to install into."
        }
        stats={KINDS.map((k) => (
          <button
            type="button"
            key={k.value}
            class={cx("kind-card", k.value === kind.value && "on")}
            aria-pressed={k.value === kind.value}
            onClick={() => page.browse(k.value)}
          >
            {k.icon}
            <span>
              <span class="kind-title">{k.label}</span>
              <span class="kind-blurb">{k.blurb}</span>
            </span>
          </button>
        ))}
      />
      <div class="page-body">
        <CatalogueBrowser key={kind.value} kind={kind.value} onSearching={setSearching} />
      </div>
    </div>
  );
}

export function ModsView() {
  const page = usePage();
  const boot = page.boot.value;
  const instance = page.selected.value;
  if (!instance || !boot) {
    return (
      <div class="page" data-view="mods">
        <NoInstance icon={<Puzzle size={28} />} onInstances={() => page.setPage("instances")} />
      </div>
    );
  }
  return (
    <div class="page full-bleed" data-view="mods">
      <PageHero
        seed={29}
        eyebrow="Installed"
        title="Mods"
        body={`Installed content for ${instance.name}: enable, update, pin, roll back and import your own files.`}
        actions={
          <>
            <select aria-label="Instance" value={instance.id} onChange={(e) => page.select(e.currentTarget.value)}>
              {boot.instances.map((i) => (
                <option key={i.id} value={i.id}>
                  {i.name}
                </option>
              ))}
            </select>
            <Button tone="primary" label="Browse mods" onClick={() => page.browse("mod")} />
          </>
        }
      />
      <div class="page-body">
        <ContentManager instance={instance} />
      </div>
    </div>
  );
}
