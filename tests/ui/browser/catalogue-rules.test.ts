// Rules of the catalogue views that need answers the fake catalogues cannot give on demand: thousands of results,
// a failing catalogue, hostile project texts, exact typing delays. The mock bridge scripts the answers;
// catalogue.test.ts drives the same views against the real core.
import { afterEach, describe, expect, it } from "vitest";
import { BridgeError } from "./mock-server";
import { argsOf, bootstrapRecord, expectCleanPage, MIN_SIZE, openSession, shot, until, type Session } from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const queries = (srv: Session["server"]) =>
  argsOf(srv, "search").map((a) => a.query as { query: string; offset: number; sort: string; minecraft: unknown });

function hit(n: number, provider = "modrinth") {
  return {
    provider,
    kind: "mod",
    project_id: `p${n}`,
    slug: `project-${n}`,
    title: `Project ${n}`,
    description: `Project number ${n}`,
    author: "someone",
    icon_url: null,
    downloads: 1000 * n,
    categories: ["utility", "library", "storage"],
    game_versions: ["1.21.11"],
    loaders: ["fabric"],
    project_url: `https://modrinth.com/mod/project-${n}`,
    gallery: [],
  };
}

function answer(total: number, offset = 0) {
  return { hits: [hit(offset + 1), hit(offset + 2, "curseforge")], total, offset, limit: 20, errors: [] };
}

async function openDiscover(setup: (srv: Session["server"]) => void, options: { fakeClock?: boolean } = {}) {
  s = await openSession({
    ...options,
    setup: (srv) => {
      srv.handlers.set("categories", () => [{ provider: "modrinth", id: "utility", name: "Utility" }]);
      setup(srv);
    },
  });
  await s.page.locator('.rail-btn[aria-label="Discover"]').click();
  await s.page.getByRole("heading", { name: "Discover mods" }).waitFor();
  return s.page;
}

describe("catalogue browser", () => {
  it("sends one search a quarter second after the last letter; clearing the box searches at once", async () => {
    const page = await openDiscover((srv) => srv.handlers.set("search", () => answer(2)), { fakeClock: true });
    const srv = s!.server;
    await page.getByText("2 results").waitFor();
    // Stop the page clock so only runFor moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const before = argsOf(srv, "search").length;
    await page.getByRole("searchbox", { name: "Search mods" }).pressSequentially("sod");
    // The wait starts with the effect after the next frame, so the search leaves between 250 and 300 ms.
    await page.clock.runFor(240);
    expect(argsOf(srv, "search").length).toBe(before);
    await page.clock.runFor(60);
    await until(() => argsOf(srv, "search").length > before, "the typed search");
    expect(
      queries(srv)
        .slice(before)
        .map((q) => q.query),
    ).toEqual(["sod"]);
    await page.getByRole("searchbox", { name: "Search mods" }).fill("");
    // No wait for an empty box: the next frames send it.
    await page.clock.runFor(50);
    await until(() => argsOf(srv, "search").length > before + 1, "the search for nothing");
    expect(
      queries(srv)
        .slice(before)
        .map((q) => q.query),
    ).toEqual(["sod", ""]);
  });

  it("caps the pager at 500 pages, pages by 20 and returns to the first page when the sort changes", async () => {
    const page = await openDiscover((srv) =>
      srv.handlers.set("search", (a) => answer(25000, (a.query as { offset: number }).offset)),
    );
    const srv = s!.server;
    await page.getByText("Page 1 of 500").waitFor();
    expect(await page.getByRole("button", { name: "Previous" }).isDisabled()).toBe(true);
    for (let n = 0; n < 3; n++) await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Page 4 of 500").waitFor();
    await until(() => queries(srv).at(-1)!.offset === 60, "the fourth page");
    const before = argsOf(srv, "search").length;
    await page.getByRole("combobox", { name: "Sort" }).selectOption("downloads");
    await page.getByText("Page 1 of 500").waitFor();
    await until(() => argsOf(srv, "search").length > before, "the sorted search");
    // One search for the change, already on the first page.
    expect(queries(srv).slice(before)).toMatchObject([{ sort: "downloads", offset: 0 }]);
    await page.locator('.hit-card[data-hit="curseforge:p62"]').waitFor({ state: "detached" });
    await shot(page, "catalogue-rules-pager-default");
  });

  it("drops answers that arrive after a newer search and shows no pager for a single page", async () => {
    let release: (() => void) | undefined;
    const page = await openDiscover((srv) =>
      srv.handlers.set("search", async (a) => {
        const q = a.query as { query: string };
        // The first typed search answers last.
        if (q.query === "slow") await new Promise<void>((r) => (release = r));
        return { ...answer(20), hits: [{ ...hit(1), title: `Answer for ${q.query || "nothing"}` }] };
      }),
    );
    await page.getByText("Answer for nothing").waitFor();
    const box = page.getByRole("searchbox", { name: "Search mods" });
    await box.fill("slow");
    await page.waitForFunction(() => document.querySelector(".catalogue-count .spinner"));
    await new Promise<void>((r) => {
      const wait = () => (release ? r() : setTimeout(wait, 10));
      wait();
    });
    await box.fill("fast");
    await page.getByText("Answer for fast").waitFor();
    release!();
    await page.getByText("20 results").waitFor();
    expect(await page.getByText("Answer for slow").count()).toBe(0);
    expect(await page.locator(".pager").count()).toBe(0);
  });

  it("without a CurseForge key says Modrinth only and offers no CurseForge filter", async () => {
    // The default bootstrap has no CurseForge key.
    const page = await openDiscover((srv) => srv.handlers.set("search", () => answer(2)));
    await page.getByText("Showing Modrinth only. Add a CurseForge API key to include CurseForge results.").waitFor();
    expect(await page.locator(".filter-row .segmented-option").allTextContents()).toEqual(["All", "Modrinth"]);
  });

  it("a failing CurseForge search names the catalogue with a way to Settings", async () => {
    const page = await openDiscover((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ curseforge_configured: true }));
      srv.handlers.set("search", (a) => {
        if (a.provider === "curseforge")
          throw new BridgeError({ kind: "http", message: "HTTP 403", code: null, auth_code: null, path: null });
        return answer(2);
      });
    });
    await page.getByRole("button", { name: "CurseForge", exact: true }).click();
    await page.getByText("CurseForge is unavailable: HTTP 403").waitFor();
    await page.getByText("No results").waitFor();
    await page.locator(".catalogue-callout").getByRole("button", { name: "Settings" }).click();
    await page.locator('[data-view="settings"]').waitFor();
  });

  it("for resource packs sends the instance's version without a loader; a new kind starts with fresh filters", async () => {
    const page = await openDiscover((srv) => srv.handlers.set("search", () => answer(2)));
    const srv = s!.server;
    await page.getByRole("button", { name: /Resource packs/ }).click();
    await page.getByRole("heading", { name: "Discover resource packs" }).waitFor();
    await page.getByText("Compatible with Alpha (1.21.11)", { exact: true }).waitFor();
    await page.waitForFunction(() => !document.querySelector(".catalogue-count .spinner"));
    expect(argsOf(srv, "search").at(-1)).toMatchObject({
      provider: null,
      query: { kind: "resourcepack", minecraft: "1.21.11", loader: null },
    });
    // The kind switch starts with fresh filters.
    await page.getByRole("searchbox", { name: "Search resource packs" }).fill("faithful");
    await page.getByRole("button", { name: /Shaders/ }).click();
    expect(await page.getByRole("searchbox", { name: "Search shaders" }).inputValue()).toBe("");
  });
});

describe("project dialog", () => {
  // Each text tries every way in: scripts, event attributes, script addresses, frames, styles and pictures from
  // hosts the page does not list.
  const HOSTILE = [
    {
      name: "html",
      body_format: "html",
      body:
        '<p>Plain words</p><script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2">' +
        '<a href="javascript:window.__pwned = 3">script link</a><img src="https://evil.example/track.png">' +
        '<a href="https://example.org/page" onclick="window.__pwned = 4">safe link</a>' +
        '<iframe src="https://evil.example/frame"></iframe><svg><script>window.__pwned = 5</script></svg>' +
        '<style>body { display: none }</style><div style="background: url(https://evil.example/bg.png)">styled</div>' +
        '<form action="https://evil.example/post"><button formaction="javascript:window.__pwned = 6">go</button></form>',
    },
    {
      name: "markdown",
      body_format: "markdown",
      body: [
        "Plain words",
        "![tracker](https://evil.example/track.png)",
        "[script link](javascript:window.__pwned=3) and [safe link](https://example.org/page)",
        '<img src="x" onerror="window.__pwned = 2">',
        "<script>window.__pwned = 1</script>",
        '<a href="https://example.org/other" onmouseover="window.__pwned = 4">hover</a>',
      ].join("\n"),
    },
  ];

  for (const c of HOSTILE) {
    it(`shows a hostile ${c.name} description safely: nothing runs, nothing loads from an unlisted host`, async () => {
      const evil: string[] = [];
      const page = await openDiscover((srv) => {
        srv.handlers.set("search", () => answer(1));
        srv.handlers.set("project", () => ({
          ...hit(1),
          authors: ["someone"],
          body: c.body,
          body_format: c.body_format,
          license: "MIT",
          source_url: null,
          issues_url: null,
          distribution_allowed: true,
        }));
        srv.handlers.set("project_versions", () => []);
      });
      await s!.context.route("https://evil.example/**", (route) => {
        evil.push(route.request().url());
        return route.abort();
      });
      const start = page.url();
      await page.locator('[data-hit="modrinth:p1"]').click();
      const text = page.getByRole("dialog", { name: "Project 1" }).locator(".markdown");
      await text.getByText("Plain words").waitFor();
      // Nothing the text carried runs or styles the page.
      const found = await text.evaluate((root) => ({
        attrs: [...root.querySelectorAll("*")].flatMap((el) =>
          [...el.attributes].map((a) => a.name).filter((n) => n.startsWith("on") || n === "style" || n === "action"),
        ),
        tags: [...root.querySelectorAll("script,style,iframe,svg,form,button")].length,
        hrefs: [...root.querySelectorAll("a")].map((a) => a.getAttribute("href")),
        pwned: (window as unknown as { __pwned?: number }).__pwned,
      }));
      expect(found.attrs).toEqual([]);
      expect(found.tags).toBe(0);
      expect(found.hrefs.every((h) => h === null || h.startsWith("https://"))).toBe(true);
      expect(found.pwned).toBeUndefined();
      // A script address stays text; a safe link opens in the system browser, never in the window.
      await text.getByText("script link").click();
      await text.getByText("safe link").click();
      // The shell call arrives after the click returns: wait for it rather than read it at once.
      await expect.poll(() => argsOf(s!.server, "shell.open_url")).toEqual([{ url: "https://example.org/page" }]);
      expect(page.url()).toBe(start);
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
      // The unlisted host's picture is refused by the page's policy before any request leaves.
      expect(evil).toEqual([]);
      // The page's policy refuses what the text carried (the inert parse offers its attributes to the policy too)
      // and says so; every such report must be a refusal of the hostile text, and nothing else may be reported.
      const refused =
        /^(script-src-attr inline|style-src-attr inline|style-src-elem inline|img-src https:\/\/evil\.example\/)/;
      const blocked = s!.violations.splice(0);
      expect(blocked.filter((v) => !refused.test(v))).toEqual([]);
      expect(blocked).toContain("img-src https://evil.example/track.png");
      const reports = s!.errors.splice(0);
      expect(reports.filter((e) => !/Content Security Policy.*blocked/s.test(e))).toEqual([]);
    });
  }

  it("without an instance lists every version, and Install asks for an instance first", async () => {
    s = await openSession({
      size: MIN_SIZE,
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ instances: [] }, { selected_instance: null }));
        srv.handlers.set("categories", () => []);
        srv.handlers.set("search", () => answer(1));
        srv.handlers.set("project", () => ({
          ...hit(1),
          authors: [],
          body: "",
          body_format: "markdown",
          license: null,
          source_url: "https://github.com/someone/project",
          issues_url: null,
          distribution_allowed: false,
          gallery: [],
        }));
        srv.handlers.set("project_versions", () =>
          Array.from({ length: 75 }, (_, n) => ({
            provider: "modrinth",
            project_id: "p1",
            version_id: `v${n}`,
            name: `1.${n}`,
            version_number: `1.${n}`,
            game_versions: ["1.21.11"],
            loaders: ["fabric"],
            release_type: n === 0 ? "beta" : "release",
            published: "2026-01-02T10:00:00Z",
            files: [
              {
                file_name: `p-${n}.jar`,
                url: n === 1 ? null : "https://cdn.modrinth.com/f.jar",
                size: 2048,
                primary: true,
              },
            ],
            dependencies: [],
            changelog: null,
            manual_url: n === 1 ? "https://modrinth.com/mod/project-1/version/1.1" : null,
          })),
        );
      },
    });
    const page = s.page;
    await page.locator('.rail-btn[aria-label="Discover"]').click();
    await page.locator('[data-hit="modrinth:p1"]').click();
    const dialog = page.getByRole("dialog", { name: "Project 1" });
    await dialog.getByText("No description.").waitFor();
    await dialog.getByText("by unknown", { exact: false }).waitFor();
    await dialog.getByText("Manual download").waitFor();
    await dialog.getByRole("tab", { name: "Versions (75)" }).click();
    expect(await dialog.locator(".version-row").count()).toBe(60);
    expect(await dialog.getByRole("switch").count()).toBe(0);
    expect(argsOf(s.server, "project_versions")).toEqual([
      { provider: "modrinth", id: "p1", minecraft: null, loader: null },
    ]);
    // Only the version without a download address offers its file page.
    expect(await dialog.getByRole("button", { name: "File page" }).count()).toBe(1);
    await dialog.locator('[data-version="v0"]').getByRole("button", { name: "Expand" }).click();
    await dialog.getByText("No changelog provided.").waitFor();
    await shot(page, "catalogue-rules-project-min");
    await dialog.getByRole("button", { name: "Install", exact: true }).first().click();
    await page.getByText("Select an instance first").waitFor();
    await page.getByText("Pick or create an instance on the Instances page.").waitFor();
    expect(argsOf(s.server, "plan_install")).toEqual([]);
  });
});
