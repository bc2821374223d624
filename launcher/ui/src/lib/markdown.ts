// Catalogue descriptions arrive as Markdown (Modrinth) or HTML (CurseForge). Both are reduced to a
// small tag set with https-only addresses before the page shows them.

const ALLOWED = new Set([
  "P",
  "BR",
  "B",
  "STRONG",
  "I",
  "EM",
  "U",
  "S",
  "A",
  "UL",
  "OL",
  "LI",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "BLOCKQUOTE",
  "CODE",
  "PRE",
  "IMG",
  "HR",
  "SPAN",
  "DIV",
  "TABLE",
  "THEAD",
  "TBODY",
  "TR",
  "TD",
  "TH",
  "CENTER",
  "DETAILS",
  "SUMMARY",
]);
const REMOVED = new Set(["SCRIPT", "STYLE", "IFRAME", "OBJECT", "EMBED"]);
const ATTRS: Record<string, readonly string[]> = {
  A: ["href"],
  IMG: ["src", "alt", "width", "height"],
};
const HTTPS = /^https:\/\//i;

function cleanNode(node: Node, doc: Document): Node[] {
  if (node.nodeType === Node.TEXT_NODE) return [doc.createTextNode(node.textContent ?? "")];
  if (node.nodeType !== Node.ELEMENT_NODE) return [];
  const el = node as Element;
  const children: Node[] = [];
  for (const child of Array.from(el.childNodes)) children.push(...cleanNode(child, doc));
  const tag = el.tagName;
  if (REMOVED.has(tag)) return [];
  if (!ALLOWED.has(tag)) return children;
  const out = doc.createElement(tag.toLowerCase());
  for (const name of ATTRS[tag] ?? []) {
    const value = el.getAttribute(name);
    if (!value) continue;
    if ((name === "href" || name === "src") && !HTTPS.test(value)) continue;
    out.setAttribute(name, value);
  }
  for (const child of children) out.appendChild(child);
  return [out];
}

export function sanitizeHtml(html: string): string {
  // DOMParser builds an inert document: nothing in it runs or loads.
  const parsed = new DOMParser().parseFromString(`<div>${html}</div>`, "text/html");
  const wrapper = parsed.body.firstElementChild;
  if (!wrapper) return "";
  const container = parsed.createElement("div");
  for (const child of Array.from(wrapper.childNodes)) {
    for (const cleaned of cleanNode(child, parsed)) container.appendChild(cleaned);
  }
  return container.innerHTML;
}

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function inline(text: string): string {
  let t = escapeText(text);
  t = t.replace(/!\[([^\]]*)\]\((https:[^)\s]*)\)/g, '<img alt="$1" src="$2">');
  t = t.replace(/\[([^\]]+)\]\((https:[^)\s]*)\)/g, '<a href="$2">$1</a>');
  t = t.replace(/`([^`]+)`/g, "<code>$1</code>");
  t = t.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
  t = t.replace(/__([^_]+)__/g, "<strong>$1</strong>");
  t = t.replace(/\*([^*]+)\*/g, "<em>$1</em>");
  return t;
}

export function renderMarkdown(markdown: string): string {
  const lines = markdown.replace(/\r/g, "").split("\n");
  const out: string[] = [];
  let list: "ul" | "ol" | null = null;
  let code = false;
  const closeList = () => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  for (const line of lines) {
    if (line.trim().startsWith("```")) {
      closeList();
      out.push(code ? "</pre>" : "<pre>");
      code = !code;
      continue;
    }
    if (code) {
      out.push(escapeText(line));
      continue;
    }
    const t = line.replace(/\s+$/, "");
    let m: RegExpExecArray | null;
    if ((m = /^(#{1,4})\s+(.+)$/.exec(t))) {
      closeList();
      const level = (m[1] as string).length + 1;
      out.push(`<h${level}>${inline(m[2] as string)}</h${level}>`);
    } else if ((m = /^\s*[-*+]\s+(.+)$/.exec(t)) || (m = /^\s*\d+\.\s+(.+)$/.exec(t))) {
      const kind = /^\s*\d/.test(t) ? "ol" : "ul";
      if (list !== kind) {
        closeList();
        out.push(`<${kind}>`);
        list = kind;
      }
      out.push(`<li>${inline(m[1] as string)}</li>`);
    } else if (/^\s*(---|\*\*\*)\s*$/.test(t)) {
      closeList();
      out.push("<hr>");
    } else if (t.trim().startsWith("<")) {
      closeList();
      out.push(t);
    } else if (t.trim() !== "") {
      closeList();
      out.push(`<p>${inline(t)}</p>`);
    } else {
      closeList();
    }
  }
  closeList();
  return sanitizeHtml(out.join("\n"));
}
