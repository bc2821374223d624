// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown, sanitizeHtml } from "@ui/lib/markdown";

// Every URL-bearing attribute left in the output, and every attribute name.
function inspect(html: string) {
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, "text/html");
  const all = Array.from(doc.body.querySelectorAll("*")).slice(1);
  return {
    tags: all.map((e) => e.tagName.toLowerCase()),
    attrs: all.flatMap((e) => Array.from(e.attributes).map((a) => `${e.tagName.toLowerCase()}.${a.name}=${a.value}`)),
    urls: all.flatMap((e) => ["href", "src"].map((n) => e.getAttribute(n)).filter((v): v is string => v !== null)),
    text: doc.body.textContent ?? "",
  };
}

const ALLOWED_ATTRS = /^(a\.href|img\.(src|alt|width|height))=/;

describe("sanitizeHtml against hostile input", () => {
  const hostile: Array<[string, string]> = [
    ["script", `<p>hi</p><script>alert(1)</script>`],
    ["script with src", `<script src="https://evil.example/x.js"></script>ok`],
    ["event attribute", `<img src="https://cdn.modrinth.com/a.png" onerror="alert(1)" onload=alert(2)>`],
    ["event on allowed tag", `<p onclick="alert(1)" onmouseover="x()">text</p>`],
    ["javascript link", `<a href="javascript:alert(1)">click</a>`],
    ["javascript link, mixed case and spaces", `<a href="  JaVaScRiPt:alert(1)">click</a>`],
    ["entity-encoded javascript", `<a href="&#106;avascript:alert(1)">click</a>`],
    ["data link", `<a href="data:text/html,<script>alert(1)</script>">d</a>`],
    ["http link", `<a href="http://example.com/">plain</a>`],
    ["protocol-relative image", `<img src="//evil.example/p.png">`],
    ["data image", `<img src="data:image/svg+xml,<svg onload=alert(1)>">`],
    ["srcset", `<img src="https://cdn.modrinth.com/a.png" srcset="http://evil.example/b.png 2x">`],
    ["svg script", `<svg><script>alert(1)</script><a xlink:href="javascript:alert(1)"><text>t</text></a></svg>`],
    ["svg onload", `<svg onload="alert(1)"><circle r="4"/></svg>`],
    ["math", `<math><mi xlink:href="javascript:alert(1)">x</mi></math>`],
    ["iframe", `<iframe src="https://evil.example/"></iframe>after`],
    ["iframe srcdoc", `<iframe srcdoc="<script>alert(1)</script>"></iframe>`],
    ["object/embed", `<object data="https://evil.example/x.swf"></object><embed src="https://evil.example/y">`],
    ["style element", `<style>body{background:url(https://evil.example/t.png)}</style>styled`],
    ["style attribute", `<div style="background:url(https://evil.example/t.png)">x</div>`],
    ["class and id", `<span class="x" id="y">x</span>`],
    [
      "link and meta",
      `<link rel="stylesheet" href="https://evil.example/s.css"><meta http-equiv="refresh" content="0;url=https://evil.example">`,
    ],
    [
      "form",
      `<form action="https://evil.example"><input name="a" value="b"><button formaction="javascript:alert(1)">go</button></form>`,
    ],
    ["unescaped quotes", `<img src="https://cdn.modrinth.com/a.png" alt="x" onerror="alert(1)"">`],
    ["broken attribute quoting", `<a href='https://ok.example/"onmouseover="alert(1)'>q</a>`],
    ["noscript", `<noscript><p title="</noscript><img src=x onerror=alert(1)>">n</p></noscript>`],
    ["template", `<template><img src=x onerror=alert(1)></template>t`],
    ["comment", `<!-- <script>alert(1)</script> -->c`],
    ["base", `<base href="https://evil.example/"><a href="/rel">r</a>`],
    ["video poster", `<video poster="https://evil.example/p.png"><source src="https://evil.example/v.mp4"></video>`],
    ["table background", `<table background="https://evil.example/b.png"><tr><td background="x">c</td></tr></table>`],
  ];

  it.each(hostile)("%s: nothing runs, nothing loads from outside https", (_name, input) => {
    const out = sanitizeHtml(input);
    const { tags, attrs, urls } = inspect(out);
    for (const t of tags)
      expect([
        "script",
        "style",
        "iframe",
        "object",
        "embed",
        "svg",
        "math",
        "form",
        "input",
        "link",
        "meta",
        "base",
        "template",
        "noscript",
        "video",
        "source",
      ]).not.toContain(t);
    for (const a of attrs) expect(a).toMatch(ALLOWED_ATTRS);
    for (const u of urls) expect(u).toMatch(/^https:\/\//i);
    expect(out).not.toMatch(/<script|javascript:|onerror=|onload=|onclick=/i);
  });

  it("removes script content but keeps unknown tags' text", () => {
    expect(sanitizeHtml(`<p>a<script>alert(1)</script>b</p>`)).toBe("<p>ab</p>");
    expect(sanitizeHtml(`<font color="red">red text</font>`)).toBe("red text");
  });

  it("keeps allowed attributes only with https addresses and non-empty values", () => {
    expect(sanitizeHtml(`<a href="https://modrinth.com/mod/x" title="t">x</a>`)).toBe(
      `<a href="https://modrinth.com/mod/x">x</a>`,
    );
    expect(sanitizeHtml(`<a href="HTTPS://X.ORG/">x</a>`)).toBe(`<a href="HTTPS://X.ORG/">x</a>`);
    expect(sanitizeHtml(`<a href="http://x.org/">x</a>`)).toBe(`<a>x</a>`);
    expect(sanitizeHtml(`<img src="http://x.org/a.png" alt="" width="20">`)).toBe(`<img width="20">`);
    expect(sanitizeHtml(`<table border="1"><tr><td colspan="2">c</td></tr></table>`)).toBe(
      "<table><tbody><tr><td>c</td></tr></tbody></table>",
    );
  });

  it("unwraps SVG elements and keeps their text as text", () => {
    expect(sanitizeHtml(`<svg><script>alert(1)</script></svg>`)).toBe("alert(1)");
  });

  it("keeps a details element with its summary and gives empty input empty output", () => {
    expect(sanitizeHtml(`<details><summary>More</summary><p>body</p></details>`)).toBe(
      "<details><summary>More</summary><p>body</p></details>",
    );
    expect(sanitizeHtml("")).toBe("");
  });
});

describe("renderMarkdown", () => {
  it.each([
    ["# Title", "<h2>Title</h2>"],
    ["#### Four", "<h5>Four</h5>"],
    ["##### Five", "<p>##### Five</p>"],
    ["   # Indented", "<p>   # Indented</p>"],
    [
      "Some **bold** and *italic* and __strong__",
      "<p>Some <strong>bold</strong> and <em>italic</em> and <strong>strong</strong></p>",
    ],
    ["snake_case_name stays", "<p>snake_case_name stays</p>"],
    ["`a < b`", "<p><code>a &lt; b</code></p>"],
    ["[Modrinth](https://modrinth.com)", `<p><a href="https://modrinth.com">Modrinth</a></p>`],
    ["[x](javascript:alert(1))", "<p>[x](javascript:alert(1))</p>"],
    ["[x](https:evil)", "<p><a>x</a></p>"],
    ["[x](http://plain.example)", "<p>[x](http://plain.example)</p>"],
    ["![shot](https://cdn.modrinth.com/s.png)", `<p><img src="https://cdn.modrinth.com/s.png" alt="shot"></p>`],
    ["![x](http://evil.example/a.png)", "<p>![x](http://evil.example/a.png)</p>"],
    ["---", "<hr>"],
    ["- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>"],
    ["1. one\n- two", "<ol>\n<li>one</li>\n</ol>\n<ul>\n<li>two</li>\n</ul>"],
    ["  + nested\n7. seven", "<ul>\n<li>nested</li>\n</ul>\n<ol>\n<li>seven</li>\n</ol>"],
    ["line one\r\nline two", "<p>line one</p>\n<p>line two</p>"],
    ["<details><summary>Sum</summary>", "<details><summary>Sum</summary></details>"],
    ["```js\nif (a < b && c) {\n  x();\n}\n```", "<pre>if (a &lt; b &amp;&amp; c) {\n  x();\n}\n</pre>"],
    ["```\nopen block <b>", "<pre>open block &lt;b&gt;</pre>"],
  ])("%j", (md, html) => expect(renderMarkdown(md)).toBe(html));

  it("does not let quotes in an image's alt text break out into attributes", () => {
    const out = renderMarkdown(`![a" onerror="alert(1)](https://cdn.modrinth.com/x.png)`);
    const { attrs } = inspect(out);
    for (const a of attrs) expect(a).toMatch(ALLOWED_ATTRS);
    expect(out).not.toContain("onerror");
  });

  it("passes raw HTML lines through the cleaner", () => {
    expect(renderMarkdown(`<iframe src="https://evil.example"></iframe>\n<p onclick="x()">ok</p>`)).toBe("\n<p>ok</p>");
  });
});
