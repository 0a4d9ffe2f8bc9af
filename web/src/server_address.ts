// The server address rule of the back end, applied before an address is
// saved: the back end takes an override at its next start only when it is an
// absolute https URL with a host, or http on localhost, 127.0.0.1 or [::1],
// optionally with a port and a path, and without user information, query or
// fragment; anything else it ignores in favour of the default server.

export const serverAddressError =
  "That server address can't be used. Use https, or http on localhost.";

const localHosts = new Set(["localhost", "127.0.0.1", "[::1]"]);

export function serverAddressAccepted(text: string): boolean {
  // Browsers repair spaces, backslashes and controls; the back end refuses them.
  if (/[\s\\\u0000-\u001f\u007f]/.test(text)) return false;
  const match = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)$/.exec(text);
  if (!match) return false;
  const scheme = match[1].toLowerCase();
  const authority = match[2];
  if (scheme !== "http" && scheme !== "https") return false;
  if (authority.includes("@")) return false;
  const hostPort = /^(\[[^\]]*\]|[^:]*)(?::(\d*))?$/.exec(authority);
  if (!hostPort || hostPort[1] === "") return false;
  if (hostPort[2] !== undefined && hostPort[2] !== "" && Number(hostPort[2]) > 65535) return false;
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return false;
  }
  const rawHost = hostPort[1];
  if (!rawHost.startsWith("[")) {
    // Names travel as written (lower-cased); non-ASCII would need IDNA.
    if (!/^[\x21-\x7e]+$/.test(rawHost) || /[#%/:<>?@[\]^|]/.test(rawHost)) return false;
  }
  if (scheme === "https") return true;
  const host = rawHost.startsWith("[") ? parsed.hostname : rawHost.toLowerCase();
  return localHosts.has(host);
}

// The override to save for the field's text: null for an empty field,
// the trimmed text when the back end will use it, else an error sentence.
export function serverOverride(text: string): { value: string | null } | { error: string } {
  const trimmed = text.trim();
  if (trimmed === "") return { value: null };
  if (!serverAddressAccepted(trimmed)) return { error: serverAddressError };
  return { value: trimmed };
}
