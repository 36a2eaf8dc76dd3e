// What the build embeds: every file the page refers to is in the page list, the artwork has the
// sizes and forms the panel is laid out for, and the generated config holds the right URLs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, existsSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, normalize, relative } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const PAGE = join(dirname(fileURLToPath(import.meta.url)), "../../page");
const read = (file) => readFileSync(join(PAGE, file));

// Files that reach the page output by other rules than the page list.
const GENERATED = new Set(["config.js"]);
const FONTS = new Set(["fonts/Manrope-SemiBold.ttf", "fonts/Manrope-ExtraBold.ttf"]);

function pageFiles() {
  const cmake = read("CMakeLists.txt").toString();
  const list = cmake.match(/set\(PAGE_FILES\s+([^)]*)\)/)[1];
  return list.split(/\s+/).filter(Boolean);
}

// Every file reachable from the document: its links and scripts, module imports, absolute URLs in
// scripts and url() references in style sheets.
function referencedFiles() {
  const found = new Set();
  const pending = ["index.html"];
  while (pending.length > 0) {
    const file = pending.pop();
    if (found.has(file)) continue;
    found.add(file);
    if (GENERATED.has(file) || FONTS.has(file)) continue;
    const text = read(file).toString("utf8");
    const refs = [];
    if (file.endsWith(".html")) refs.push(...[...text.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((m) => m[1]));
    if (file.endsWith(".css")) refs.push(...[...text.matchAll(/url\("\/([^"]+)"\)/g)].map((m) => m[1]));
    if (file.endsWith(".js") && !file.startsWith("media/")) {
      for (const [, target] of text.matchAll(/^\s*(?:import|export)\s[^"]*"(\.{1,2}\/[^"]+)"/gm)) {
        refs.push(relative(PAGE, normalize(join(PAGE, dirname(file), target))));
      }
      refs.push(...[...text.matchAll(/"\/(media\/[^"]+)"/g)].map((m) => m[1]));
    }
    pending.push(...refs);
  }
  return found;
}

test("every file the page refers to is in the page list, and every listed file exists", () => {
  const listed = new Set(pageFiles());
  const missing = [...referencedFiles()].filter((file) => !listed.has(file) && !GENERATED.has(file) && !FONTS.has(file));
  assert.deepEqual(missing, []);
  assert.deepEqual([...listed].filter((file) => !existsSync(join(PAGE, file))), []);
  for (const font of FONTS) assert.ok(referencedFiles().has(font), `${font} is declared in the style sheet`);
});

function pngHeader(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  assert.equal(bytes.subarray(12, 16).toString("latin1"), "IHDR");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colorType: bytes[25] };
}

test("the logotype and the panel background are 8-bit RGBA PNGs of the panel's sizes", () => {
  assert.deepEqual(pngHeader(read("media/logo.png")), { width: 101, height: 79, depth: 8, colorType: 6 });
  assert.deepEqual(pngHeader(read("media/background.png")), { width: 300, height: 252, depth: 8, colorType: 6 });
});

test("the logotype module carries exactly the committed PNG", async () => {
  const { logoDataUrl } = await import(pathToFileURL(join(PAGE, "media/logo.js")));
  assert.equal(logoDataUrl, "data:image/png;base64," + read("media/logo.png").toString("base64"));
});

// Reads what the panel relies on from a GIF: size, looping, and each frame's delay, disposal and transparency.
function readGif(bytes) {
  assert.equal(bytes.subarray(0, 6).toString("latin1"), "GIF89a");
  const gif = { width: bytes.readUInt16LE(6), height: bytes.readUInt16LE(8), loop: null, frames: [] };
  let at = 13 + (bytes[10] & 0x80 ? 3 << ((bytes[10] & 7) + 1) : 0);
  let control = null;
  const skipSubBlocks = () => {
    while (bytes[at] !== 0) at += bytes[at] + 1;
    at += 1;
  };
  for (;;) {
    const kind = bytes[at++];
    if (kind === 0x3b) return gif;
    if (kind === 0x21) {
      const label = bytes[at++];
      if (label === 0xf9) {
        const packed = bytes[at + 1];
        control = { delay: bytes.readUInt16LE(at + 2), disposal: (packed >> 2) & 7, transparent: Boolean(packed & 1) };
      } else if (label === 0xff && bytes.subarray(at + 1, at + 12).toString("latin1") === "NETSCAPE2.0") {
        gif.loop = bytes.readUInt16LE(at + 14);
      }
      skipSubBlocks();
    } else if (kind === 0x2c) {
      gif.frames.push(control);
      control = null;
      const packed = bytes[at + 8];
      at += 9 + (packed & 0x80 ? 3 << ((packed & 7) + 1) : 0) + 1;
      skipSubBlocks();
    } else {
      assert.fail(`unexpected GIF block 0x${kind.toString(16)} at ${at - 1}`);
    }
  }
}

test("the spinner is a 200x200 GIF of 75 frames of 40 ms, each replacing the last, looping forever", () => {
  const gif = readGif(read("media/loading.gif"));
  assert.deepEqual({ width: gif.width, height: gif.height, loop: gif.loop, frames: gif.frames.length },
    { width: 200, height: 200, loop: 0, frames: 75 });
  for (const frame of gif.frames) assert.deepEqual(frame, { delay: 4, disposal: 2, transparent: true });
});

test("the config module holds the download URLs built from the base URL", async () => {
  const template = read("config.js.in").toString();
  const text = template
    .replaceAll("@QUILLORE_DOWNLOAD_BASE_URL@", "https://dl.example:8443")
    .replaceAll("@QUILLORE_LINUX64_JAVA_URL@", "")
    .replaceAll("@QUILLORE_LINUX32_JAVA_URL@", "https://dl.example:8443/java/linux-i586.zip")
    .replaceAll("@QUILLORE_TEST_BUILD_JS@", "false")
    .replaceAll("@QUILLORE_UPDATER_ENABLED_JS@", "false")
    .replaceAll("@QUILLORE_SYSTEM_JAVA_JS@", "true");
  assert.doesNotMatch(text, /@[A-Z0-9_]+@/);
  const folder = mkdtempSync(join(tmpdir(), "quillore-config-"));
  try {
    writeFileSync(join(folder, "config.mjs"), text);
    const config = { ...(await import(pathToFileURL(join(folder, "config.mjs")))) };
    assert.deepEqual(config, {
      macOSARM: "https://dl.example:8443/java/jre18.0.2+10-macos-aarch64-full.zip",
      macOS64: "https://dl.example:8443/java/jre18.0.2+10-macos-amd64-full.zip",
      windows32: "https://dl.example:8443/java/jre18.0.2+10-windows-i586-full.zip",
      windows64: "https://dl.example:8443/java/jre18.0.2+10-windows-amd64-full.zip",
      linux32: "https://dl.example:8443/java/linux-i586.zip",
      linux64: "",
      launcherJar: "https://dl.example:8443/Quillore.jar",
      testBuild: false,
      updaterEnabled: false,
      systemJava: true,
    });
  } finally {
    rmSync(folder, { recursive: true });
  }
});
