// Views that are not built yet: each shows its heading so navigation to it works.

import { Boxes, Compass, Download, Gauge, House, Package, Puzzle, ScrollText, Settings as Gear } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { EmptyState } from "../components/ui";
import { PageHero } from "../components/header";
import { usePage } from "../state/context";

// Views that open with the shared page header get it already; `seed` picks their scene.
function Placeholder(props: { id: string; eyebrow: string; title: string; icon: ComponentChildren; seed?: number; children?: ComponentChildren }) {
  const empty = <EmptyState icon={props.icon} heading={`${props.title} is on its way`} body="This part of Kavro Client is still being built." />;
  if (props.seed !== undefined) {
    return (
      <div class="page full-bleed" data-view={props.id}>
        <PageHero seed={props.seed} eyebrow={props.eyebrow} title={props.title} />
        <div class="page-body">
          {empty}
          {props.children}
        </div>
      </div>
    );
  }
  return (
    <div class="page" data-view={props.id}>
      <div class="page-head">
        <div>
          <div class="eyebrow">{props.eyebrow}</div>
          <h1>{props.title}</h1>
        </div>
      </div>
      {empty}
      {props.children}
    </div>
  );
}

export const HomeView = (_: { onAccounts: () => void }) => <Placeholder id="home" eyebrow="Kavro Client" title="Home" icon={<House size={28} />} />;
export const InstancesView = () => <Placeholder id="instances" eyebrow="Library" title="Instances" icon={<Boxes size={28} />} />;
export const ModpacksView = (_: { onPack: (path: string) => void }) => (
  <Placeholder id="modpacks" eyebrow="Catalogue" title="Modpacks" icon={<Package size={28} />} seed={23} />
);
export const LauncherView = () => <Placeholder id="install" eyebrow="Official launcher" title="Minecraft Launcher" icon={<Download size={28} />} />;
export const DiscoverView = () => <Placeholder id="discover" eyebrow="Catalogue" title="Discover" icon={<Compass size={28} />} seed={11} />;
export const ModsView = () => <Placeholder id="mods" eyebrow="Content" title="Mods" icon={<Puzzle size={28} />} />;
export const PerformanceView = () => <Placeholder id="performance" eyebrow="Tuning" title="Performance" icon={<Gauge size={28} />} seed={5} />;
export const LogsView = () => <Placeholder id="logs" eyebrow="Diagnostics" title="Logs" icon={<ScrollText size={28} />} seed={31} />;

export function SettingsView() {
  const page = usePage();
  return (
    <Placeholder id="settings" eyebrow="Preferences" title="Settings" icon={<Gear size={28} />} seed={17}>
      <p class="center muted">
        <a href="#legal" onClick={(e) => { e.preventDefault(); page.setPage("legal"); }}>
          Terms &amp; privacy
        </a>
      </p>
    </Placeholder>
  );
}
