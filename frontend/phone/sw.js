// The phone app's service worker. It keeps the app's own files so the app
// opens without the laptop, and never touches the laptop's API or its
// certificate: those always go to the network.
//
// The asset names below are replaced by their content-hashed names when the
// app is compiled into the laptop program, so each build has its own cache.

const ASSETS = [
  "/assets/main.js",
  "/assets/views.js",
  "/assets/cards.js",
  "/assets/sync.js",
  "/assets/pairing.js",
  "/assets/laptop.js",
  "/assets/storage.js",
  "/assets/device.css",
  "/assets/tesmora-logo.png",
];
const CACHE_PREFIX = "tesmora-device-";
const CACHE = CACHE_PREFIX + ASSETS.map((path) => path.slice("/assets/".length)).join(",");
const PRECACHE = ["/", "/manifest.webmanifest", ...ASSETS];

const worker = /** @type {ServiceWorkerGlobalScope} */ (/** @type {unknown} */ (self));

worker.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(PRECACHE))
      .then(() => worker.skipWaiting()),
  );
});

worker.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) =>
        Promise.all(names.filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE).map((name) => caches.delete(name))),
      )
      .then(() => worker.clients.claim()),
  );
});

/**
 * Whether the worker answers `request`: GET to its own origin, outside the
 * laptop's API and certificate.
 * @param {Request} request
 */
function answers(request) {
  if (request.method !== "GET") return false;
  const url = new URL(request.url);
  if (url.origin !== worker.location.origin) return false;
  return !url.pathname.startsWith("/api/") && url.pathname !== "/certificate.pem";
}

worker.addEventListener("fetch", (event) => {
  const request = event.request;
  if (!answers(request)) return;
  event.respondWith(
    caches.open(CACHE).then(async (cache) => {
      const cached = await cache.match(request, { ignoreSearch: request.mode === "navigate" });
      if (cached) return cached;
      if (request.mode === "navigate") {
        const page = await cache.match("/");
        if (page) return page;
      }
      return fetch(request);
    }),
  );
});
