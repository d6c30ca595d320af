export interface AppLogoProps {
  onClick?: () => void;
}

/**
 * The mark: a frame open at the top holding three tag bars, each with a dot
 * in a category colour; then the wordmark.
 */
export function AppLogo({ onClick }: AppLogoProps) {
  return (
    <button type="button" className="logo" aria-label="corvana" onClick={onClick}>
      <svg
        className="logo-mark"
        width="44"
        height="44"
        viewBox="0 0 32 32"
        fill="none"
        aria-hidden="true"
        focusable="false"
      >
        <path
          d="M5 6v19a2 2 0 0 0 2 2h18a2 2 0 0 0 2-2V6"
          stroke="currentColor"
          strokeWidth="1.8"
          strokeLinecap="round"
        />
        <g className="logo-bar" style={{ transitionDelay: "0ms" }}>
          <rect x="9" y="8.5" width="14" height="3.4" rx="1.7" fill="currentColor" opacity="0.55" />
          <circle cx="21.3" cy="10.2" r="1.3" fill="var(--cat-subject-fg)" />
        </g>
        <g className="logo-bar" style={{ transitionDelay: "75ms" }}>
          <rect x="9" y="14.3" width="14" height="3.4" rx="1.7" fill="currentColor" opacity="0.55" />
          <circle cx="21.3" cy="16" r="1.3" fill="var(--cat-style-medium-fg)" />
        </g>
        <g className="logo-bar" style={{ transitionDelay: "150ms" }}>
          <rect x="9" y="20.1" width="14" height="3.4" rx="1.7" fill="currentColor" opacity="0.55" />
          <circle cx="21.3" cy="21.8" r="1.3" fill="var(--cat-environment-fg)" />
        </g>
      </svg>
      <span className="logo-wordmark">
        cor<span className="logo-wordmark-accent">vana</span>
      </span>
    </button>
  );
}
