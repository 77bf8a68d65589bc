// The three browser engines that phones run, behind one small interface for
// the page tests: Chromium through playwright-core, Firefox ESR through
// puppeteer-core over WebDriver BiDi, and WebKitGTK's MiniBrowser through
// WebKitWebDriver (W3C WebDriver) on a private Xvfb display. Every engine is
// the system's own build; nothing is downloaded.
//
// A page offers: goto(url), evaluate(fn, ...args) (fn runs in the page, its
// arguments and result travel as JSON; a text is run as it stands),
// click(selector, text) (a real click on the first element that matches and
// has exactly that text), requests() (the URLs the browser asked for on the
// page's behalf), screenshot(file) and close(). The page's own timers run in
// real time in every engine.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import puppeteer from "puppeteer-core";

// The screen of a common phone, in CSS pixels.
export const phoneScreen = { width: 390, height: 844 };

const asRoot = process.getuid?.() === 0;

// The first executable of `names` on PATH, or the one that `setting` (an
// environment variable) names; a clear failure when there is none, so a
// missing engine fails its tests instead of skipping them.
function executable(setting, names, packages) {
  const candidates = process.env[setting]
    ? [process.env[setting]]
    : (process.env.PATH || "").split(path.delimiter).flatMap((folder) => names.map((name) => path.join(folder, name)));
  for (const candidate of candidates) {
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  const where = process.env[setting] ? process.env[setting] : `${names.join(" or ")} on PATH`;
  throw new Error(`no ${where} (set ${setting}, or install ${packages} with scripts/install-deps.sh)`);
}

// Runs fn in the page with JSON arguments: the same text for every engine.
// A text is taken as an expression of its own.
function expression(fn, args) {
  if (typeof fn === "string") return fn;
  return `(${fn})(...${JSON.stringify(args)})`;
}

function finder(selector, text) {
  return expression((selector, text) =>
    [...document.querySelectorAll(selector)].find((element) => text === null || element.textContent === text) ?? null,
  [selector, text ?? null]);
}

function nothingFound(selector, text) {
  return new Error(`no element ${selector}${text === undefined ? "" : ` with the text ${JSON.stringify(text)}`}`);
}

// Chromium and Firefox: pages of one launched browser, each in a fresh
// context of its own (no cache, no storage shared between sessions).
class DevtoolsPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.asked = [];
    page.on("request", (request) => this.asked.push(request.url()));
  }

  async goto(url) {
    await this.page.goto(url);
  }

  evaluate(fn, ...args) {
    return this.page.evaluate(expression(fn, args));
  }

  async click(selector, text) {
    const handle = await this.page.evaluateHandle(finder(selector, text));
    const element = handle.asElement();
    if (!element) throw nothingFound(selector, text);
    await element.click();
  }

  async requests() {
    return [...this.asked];
  }

  async screenshot(file) {
    await this.page.screenshot({ path: file });
  }

  async close() {
    await this.context.close();
  }
}

async function launchChromium() {
  const executablePath = executable("VELTRIX_CHROMIUM", ["chromium", "chromium-browser"], "chromium");
  // The background services would reach for the network at every start;
  // the sandbox cannot run as root, and is kept for everyone else.
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", ...(asRoot ? ["--no-sandbox"] : [])];
  const browser = await chromium.launch({ executablePath, headless: true, args });
  return {
    async newPage(screen) {
      const context = await browser.newContext(screen ? { viewport: screen } : {});
      return new DevtoolsPage(context, await context.newPage());
    },
    close: () => browser.close(),
  };
}

async function launchFirefox() {
  const executablePath = executable("VELTRIX_FIREFOX", ["firefox-esr", "firefox"], "firefox-esr");
  // Sound goes to a device of Firefox's own that plays nothing and keeps
  // real time, so media play the same with or without a sound card.
  const browser = await puppeteer.launch({
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath,
    headless: true,
    extraPrefsFirefox: {
      "media.cubeb.force_mock_context": true,
      "network.captive-portal-service.enabled": false,
      "network.connectivity-service.enabled": false,
    },
  });
  return {
    async newPage(screen) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      if (screen) await page.setViewport(screen);
      return new DevtoolsPage(context, page);
    },
    close: () => browser.close(),
  };
}

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// WebKit: one WebDriver session, and so one MiniBrowser process, per page.
class WebDriverPage {
  static async open(driver, screen) {
    const page = new WebDriverPage(driver);
    const session = await driver.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {
        binary: driver.browser,
        // A window that a script opens may leave out the browser's toolbar,
        // which keeps ordinary windows wider than a phone.
        args: ["--automation", "--javascript-can-open-windows-automatically=true"],
      } } },
    });
    page.id = session.sessionId;
    driver.pages.add(page);
    if (screen) {
      const first = await page.command("GET", "/window");
      await page.command("POST", "/execute/sync", {
        script: "window.open('about:blank', '_blank', `popup,width=${arguments[0]},height=${arguments[1]}`)",
        args: [screen.width, screen.height],
      });
      let handles;
      const deadline = Date.now() + 10_000;
      while ((handles = await page.command("GET", "/window/handles")).length < 2) {
        if (Date.now() > deadline) throw new Error("WebKit opened no window of a phone's size");
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await page.command("POST", "/window", { handle: handles.find((handle) => handle !== first) });
      await page.command("POST", "/window/rect", screen);
    }
    return page;
  }

  constructor(driver) {
    this.driver = driver;
  }

  command(method, route, body) {
    return this.driver.call(method, `/session/${this.id}${route}`, body);
  }

  async goto(url) {
    await this.command("POST", "/url", { url });
  }

  async evaluate(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => ${expression(fn, args)})
        .then((value) => done({ value }), (error) => done({ error: String(error) }));`;
    const outcome = await this.command("POST", "/execute/async", { script, args: [] });
    if (outcome.error !== undefined) throw new Error(outcome.error);
    return outcome.value;
  }

  async click(selector, text) {
    const element = await this.command("POST", "/execute/sync", { script: `return ${finder(selector, text)}`, args: [] });
    if (!element) throw nothingFound(selector, text);
    await this.command("POST", `/element/${element[elementKey]}/click`, {});
  }

  // WebDriver reports no traffic; the page's resource timing has what it loaded.
  requests() {
    return this.evaluate(() => [location.href, ...performance.getEntriesByType("resource").map((entry) => entry.name)]);
  }

  async screenshot(file) {
    fs.writeFileSync(file, Buffer.from(await this.command("GET", "/screenshot"), "base64"));
  }

  async close() {
    this.driver.pages.delete(this);
    await this.command("DELETE", "");
  }
}

// Debian keeps MiniBrowser among the libraries of the machine's architecture.
const multiarch = `${{ x64: "x86_64", arm64: "aarch64" }[os.arch()] ?? os.arch()}-linux-gnu`;

async function launchWebKit() {
  const driverPath = executable("VELTRIX_WEBKIT_DRIVER", ["WebKitWebDriver"], "webkit2gtk-driver");
  const xvfbPath = executable("VELTRIX_XVFB", ["Xvfb"], "xvfb");
  const browserPath = process.env.VELTRIX_WEBKIT_BROWSER ||
    ["webkit2gtk-4.1", "webkit2gtk-4.0", "webkitgtk-6.0"].map((api) => `/usr/lib/${multiarch}/${api}/MiniBrowser`)
      .find((candidate) => fs.existsSync(candidate));
  if (!browserPath) throw new Error("no MiniBrowser of WebKitGTK (set VELTRIX_WEBKIT_BROWSER, or install webkit2gtk-driver with scripts/install-deps.sh)");

  const children = [];
  const stop = () => { for (const child of children) child.kill(); };
  process.once("exit", stop);
  try {
    // A display of its own, numbered by the server, so runs side by side never meet.
    const xvfb = spawn(xvfbPath, ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                       { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    children.push(xvfb);
    const display = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(`:${text.trim()}`);
      });
      xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with status ${code} before it had a display`)));
    });
    const port = await freePort();
    const driverProcess = spawn(driverPath, [`--port=${port}`], {
      env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: "" },
      stdio: ["ignore", "ignore", "inherit"],
    });
    children.push(driverProcess);
    const driver = {
      browser: browserPath,
      pages: new Set(),
      async call(method, route, body) {
        const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
          method,
          headers: { "Content-Type": "application/json; charset=utf-8" },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        const { value } = await answer.json();
        if (!answer.ok) throw new Error(`WebKitWebDriver: ${method} ${route}: ${value?.error}: ${value?.message}`);
        return value;
      },
    };
    const deadline = Date.now() + 20_000;
    for (;;) {
      try {
        if ((await driver.call("GET", "/status")).ready !== undefined) break;
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer on port ${port}: ${error.message}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return {
      newPage: (screen) => WebDriverPage.open(driver, screen),
      // A test that failed leaves its page open: its browser goes with the driver.
      close: async () => {
        for (const page of driver.pages) await page.close().catch(() => {});
        stop();
        process.removeListener("exit", stop);
      },
    };
  } catch (error) {
    stop();
    throw error;
  }
}

export const engines = { chromium: launchChromium, firefox: launchFirefox, webkit: launchWebKit };
