// The product mark: an accent square with a white swept-wing glyph.
export function Logo({ size = 32 }: { size?: number }) {
  return (
    <svg class="logo" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <rect width="32" height="32" rx="8" fill="#c8176f" />
      <path
        d="M7 19.5 L16 9 L25 19.5 M11.5 23 L16 17.5 L20.5 23"
        fill="none"
        stroke="#fff"
        stroke-width="3.2"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
    </svg>
  );
}
