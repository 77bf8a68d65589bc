// The review page in headless Chromium against the built program: a real
// server on loopback, a real board file, a real browser. Timers of the page
// are driven by a paused clock, so every board poll happens when a test asks
// for it; media playback keeps its own real time.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.VELTRIX_BINARY || path.join(here, "..", "..", "build", "veltrix");
const waiting = "Waiting for the Quillmarsh workstation\u2026";

let browser;
const open = new Set();
before(async () => {
  // launch() gives every run a new, empty profile folder of its own.
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});
// A failed test leaves its session open: its server must not outlive the run.
after(async () => {
  for (const session of open) session.server.kill();
  await browser?.close();
});

// A mono 16-bit WAV of a 440 Hz tone, `seconds` long.
function tone(seconds) {
  const rate = 8000;
  const samples = rate * seconds;
  const data = Buffer.alloc(44 + samples * 2);
  data.write("RIFF", 0);
  data.writeUInt32LE(36 + samples * 2, 4);
  data.write("WAVEfmt ", 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 2, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write("data", 36);
  data.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  }
  return data;
}

// A review folder with its board, the program serving it, and a page on it.
class Session {
  static async open(board) {
    const session = new Session();
    open.add(session);
    session.folder = fs.mkdtempSync(path.join(os.tmpdir(), "veltrix-page-"));
    fs.writeFileSync(path.join(session.folder, "take.wav"), tone(10));
    if (board !== undefined) session.setBoard(board);
    session.server = spawn(binary, ["phone", session.folder, "127.0.0.1"], { stdio: ["pipe", "pipe", "inherit"] });
    session.url = await new Promise((resolve, reject) => {
      let text = "";
      session.server.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      session.server.on("exit", () => reject(new Error("server ended before printing its URL")));
    });
    session.context = await browser.newContext();
    session.page = await session.context.newPage();
    session.requests = [];
    session.page.on("request", (request) => session.requests.push(request.url()));
    await session.page.clock.install({ time: 1_000_000 });
    await session.page.clock.pauseAt(2_000_000);
    await session.page.goto(session.url);
    return session;
  }

  // Every take plays from the one WAV file of the folder.
  setBoard(board) {
    const file = path.join(this.folder, "board.json");
    if (board === null) return fs.rmSync(file, { force: true });
    const withPaths = JSON.stringify(board, (key, value) => (key === "Path" ? path.join(this.folder, value) : value));
    fs.writeFileSync(file, typeof board === "string" ? board : withPaths);
  }

  // One tick of the page's board timer, and the answer it brought.
  async poll() {
    const answered = this.page.waitForResponse((response) => response.url().endsWith("/board"));
    await this.page.clock.runFor(2500);
    await answered;
  }

  status() {
    return this.page.locator("#status").textContent();
  }

  signOffs() {
    return fs.readdirSync(this.folder).filter((name) => name.startsWith(".approve-"));
  }

  // The server stops when its standard input ends, as the desktop
  // application stops it.
  async close() {
    await this.context.close();
    const exited = once(this.server, "exit");
    this.server.stdin.end();
    const [code] = await exited;
    open.delete(this);
    assert.equal(code, 0);
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

async function eventually(check, what, limit = 10_000) {
  const deadline = Date.now() + limit;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function statusBecomes(session, text) {
  await eventually(async () => (await session.status()) === text, JSON.stringify(text));
}

const take = (id, name, start = 1, end = 2) => ({ ID: id, Name: name, Path: "take.wav", Start: start, End: end });

const fullBoard = [
  { ID: "r1", Line: "Both takes", Old: take("old1", "Take 1"), New: take("new1", "Take 2") },
  { ID: "r2", Line: "Only previous", Old: take("old2", "Take 3"), New: null },
  { ID: "r3", Line: "Only new", New: take("new3", "Take 4") },
];

async function cards(session) {
  return session.page.locator("article").evaluateAll((articles) =>
    articles.map((article) => ({
      heading: article.querySelector("h2").textContent,
      buttons: [...article.querySelectorAll("button")].map((button) => button.textContent),
    })));
}

test("status line counts the pickups", { timeout: 60_000 }, async () => {
  const cases = [
    [[], "All pickups signed off.", 0],
    [[fullBoard[0]], "1 outstanding pickup", 1],
    [fullBoard, "3 outstanding pickups", 3],
    ["null", waiting, 0],
    [null, waiting, 0],
  ];
  for (const [board, text, count] of cases) {
    const session = await Session.open(board);
    await statusBecomes(session, text);
    assert.equal(await session.page.locator("article").count(), count);
    await session.close();
  }
});

test("page head, and no request leaves the review URL", { timeout: 60_000 }, async () => {
  const session = await Session.open(fullBoard);
  await statusBecomes(session, "3 outstanding pickups");
  assert.equal(await session.page.title(), "Finish This Card \u00b7 Quillmarsh");
  assert.equal(await session.page.locator("h1").textContent(), "Finish This Card");
  assert.equal(await session.page.locator("#status").getAttribute("role"), "status");
  assert.ok(session.requests.length >= 2);
  for (const url of session.requests) assert.ok(url.startsWith(session.url), url);
  await session.close();
});

test("cards carry a heading and the buttons their takes allow", { timeout: 60_000 }, async () => {
  const session = await Session.open(fullBoard);
  await statusBecomes(session, "3 outstanding pickups");
  assert.deepEqual(await cards(session), [
    { heading: "Both takes",
      buttons: ["Hear previous take \u00b7 Take 1", "Hear new take \u00b7 Take 2", "Sign off this take"] },
    { heading: "Only previous", buttons: ["Hear previous take \u00b7 Take 3"] },
    { heading: "Only new", buttons: ["Hear new take \u00b7 Take 4", "Sign off this take"] },
  ]);
  await session.close();
});

test("markup in board texts is shown as text", { timeout: 60_000 }, async () => {
  const line = '<img src=x onerror="document.title=\'owned\'"><b>bold</b>';
  const session = await Session.open([{ ID: "r1", Line: line, New: take("t", "<i>name</i>") }]);
  await statusBecomes(session, "1 outstanding pickup");
  assert.deepEqual(await cards(session), [
    { heading: line, buttons: ["Hear new take \u00b7 <i>name</i>", "Sign off this take"] },
  ]);
  assert.equal(await session.page.locator("article img, article b, article i").count(), 0);
  assert.equal(await session.page.title(), "Finish This Card \u00b7 Quillmarsh");
  await session.close();
});

test("audition plays the take's interval and stops at its end", { timeout: 60_000 }, async () => {
  const id = "take 1/\u00e9";
  const session = await Session.open([{ ID: "r1", Line: "L", Old: take("old", "Old", 0, 8), New: take(id, "New", 1, 2) }]);
  await statusBecomes(session, "1 outstanding pickup");
  await session.page.getByRole("button", { name: "Hear new take \u00b7 New" }).click();
  const player = session.page.locator("article video");
  assert.equal(await player.getAttribute("src"), "media/take%201%2F%C3%A9#t=1,2");
  assert.equal(await player.evaluate((video) => video.controls), true);
  assert.equal(await player.getAttribute("playsinline"), "");
  await eventually(() => player.evaluate((video) => video.paused && video.currentTime >= 2), "the stop at End");
  assert.ok(await player.evaluate((video) => video.currentTime < 3));
  assert.ok(await player.evaluate((video) => video.played.length > 0 && video.played.start(0) >= 0.9));
  // The other take replaces the player.
  await session.page.getByRole("button", { name: "Hear previous take \u00b7 Old" }).click();
  assert.equal(await session.page.locator("article video").count(), 1);
  assert.equal(await player.getAttribute("src"), "media/old#t=0,8");
  await session.close();
});

test("a take the browser cannot play asks for the player's own controls", { timeout: 60_000 }, async () => {
  const session = await Session.open([{ ID: "r1", Line: "L", New: { ...take("t", "New"), Path: "broken.mov" } }]);
  fs.writeFileSync(path.join(session.folder, "broken.mov"), "not a movie at all");
  await statusBecomes(session, "1 outstanding pickup");
  await session.page.getByRole("button", { name: "Hear new take \u00b7 New" }).click();
  await statusBecomes(session, "Use Play to audition. Prepare a browser-compatible preview if playback is unavailable.");
  assert.equal(await session.page.locator("article video").count(), 1);
  await session.close();
});

test("an unchanged board leaves the page alone, a playing take included", { timeout: 60_000 }, async () => {
  const board = [{ ID: "r1", Line: "L", New: take("t", "New", 0, 8) }];
  const session = await Session.open(board);
  await statusBecomes(session, "1 outstanding pickup");
  await session.page.getByRole("button", { name: "Hear new take \u00b7 New" }).click();
  const player = await session.page.$("article video");
  await eventually(() => player.evaluate((video) => !video.paused && video.currentTime > 0), "playback");
  const card = await session.page.$("article");
  await session.poll();
  await session.poll();
  assert.equal(await card.evaluate((article) => article.isConnected), true);
  assert.equal(await player.evaluate((video) => video.isConnected && !video.paused), true);
  // A changed board replaces the cards and stops the take.
  session.setBoard([...board, { ID: "r2", Line: "M" }]);
  await session.poll();
  await statusBecomes(session, "2 outstanding pickups");
  assert.equal(await card.evaluate((article) => article.isConnected), false);
  assert.equal(await player.evaluate((video) => video.paused), true);
  await session.close();
});

test("while the board cannot be read the page waits and keeps its cards", { timeout: 60_000 }, async () => {
  const session = await Session.open(fullBoard);
  await statusBecomes(session, "3 outstanding pickups");
  const card = await session.page.$("article");
  for (const broken of [null, '[{"ID": "r1"', "[] []"]) {
    session.setBoard(broken);
    await session.poll();
    await statusBecomes(session, waiting);
    assert.equal(await card.evaluate((article) => article.isConnected), true);
  }
  // The same board again is drawn afresh.
  session.setBoard(fullBoard);
  await session.poll();
  await statusBecomes(session, "3 outstanding pickups");
  assert.equal(await card.evaluate((article) => article.isConnected), false);
  assert.equal(await session.page.locator("article").count(), 3);
  await session.close();
});

test("a sign-off that is recorded disables its button", { timeout: 60_000 }, async () => {
  const session = await Session.open(fullBoard);
  await statusBecomes(session, "3 outstanding pickups");
  const button = session.page.locator("article").first().getByRole("button", { name: "Sign off this take" });
  await button.click();
  await statusBecomes(session, "Sign-off sent to Quillmarsh.");
  assert.equal(await button.isDisabled(), true);
  const files = session.signOffs();
  assert.equal(files.length, 1);
  assert.match(files[0], /^\.approve-\d+\.json$/);
  assert.equal(fs.readFileSync(path.join(session.folder, files[0]), "utf8"), '{"Line":"r1","Clip":"new1"}');
  await session.close();
});

test("a sign-off the server refuses leaves its button enabled", { timeout: 60_000 }, async () => {
  const session = await Session.open(fullBoard);
  await statusBecomes(session, "3 outstanding pickups");
  // The desktop application has moved on; the page has not polled since.
  session.setBoard([{ ...fullBoard[0], New: take("new1b", "Take 5") }]);
  const button = session.page.locator("article").first().getByRole("button", { name: "Sign off this take" });
  const answer = session.page.waitForResponse((response) => response.url().endsWith("/approve"));
  await button.click();
  assert.equal((await answer).status(), 409);
  await statusBecomes(session, "Could not sign off. Refresh and try again.");
  assert.equal(await button.isEnabled(), true);
  assert.deepEqual(session.signOffs(), []);
  await session.close();
});
