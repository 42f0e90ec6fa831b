// SPDX-License-Identifier: MIT
// Where a page of the bridge's (the dashboard, the block editor) finds the
// bridge.

const defaultUrl = "ws://127.0.0.1:8650/rpc";

// ?bridge=ws://HOST:PORT/rpc names the bridge; without it a page the bridge
// served itself (its Server header says so) uses that bridge, and any other
// page (from the web zip on a school's server, or on a static server on this
// computer) looks for the bridge at its default address.
export async function bridgeUrl() {
  const given = new URLSearchParams(location.search).get("bridge");
  if (given) return given;
  try {
    const page = await fetch(location.href, { method: "HEAD", cache: "no-store" });
    if (page.headers.get("server") === "zarbolink-serve") return "ws://" + location.host + "/rpc";
  } catch {
    // Not reachable over HTTP as it was loaded (a file, say): not the bridge's.
  }
  return defaultUrl;
}
