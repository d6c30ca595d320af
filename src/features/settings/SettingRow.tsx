import type { ReactNode } from "react";

import "./settings.css";

export interface SettingRowProps {
  title: ReactNode;
  caption?: ReactNode;
  /** Extra content under the caption. */
  children?: ReactNode;
  control?: ReactNode;
  id?: string;
}

/** One settings row: text on the left, its control on the right. */
export function SettingRow({ title, caption, children, control, id }: SettingRowProps) {
  return (
    <div className="setting-row" id={id}>
      <div className="setting-row-text">
        <div className="setting-row-title">{title}</div>
        {caption !== undefined && caption !== null && (
          <div className="setting-row-caption">{caption}</div>
        )}
        {children}
      </div>
      {control !== undefined && control !== null && (
        <div className="setting-row-control">{control}</div>
      )}
    </div>
  );
}
