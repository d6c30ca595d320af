// Small controls of the tag-translation pages: the switch row, the info
// bubble and the target-language field with its picker.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

import { useDictionary, useI18n } from "../../../shared/i18n";
import { CheckIcon, Modal, PadlockIcon, Select, ToggleSwitch, type SelectOption } from "../../../shared/ui";
import {
  QUICK_TRANSLATION_LANGUAGES,
  TRANSLATION_LANGUAGES_BY_ENGLISH_NAME,
  findTranslationLanguage,
} from "../../preferences";
import { languageDisplayNames, searchTranslationLanguages } from "./languageSearch";

// ---------------------------------------------------------------------------

export function InfoTooltip({ text }: { text: string }) {
  const [shown, setShown] = useState(false);
  const tooltipId = useId();
  return (
    <span
      className="info-tooltip"
      onMouseEnter={() => setShown(true)}
      onMouseLeave={() => setShown(false)}
    >
      <span
        className="info-tooltip__trigger"
        tabIndex={0}
        role="img"
        aria-label={text}
        aria-describedby={shown ? tooltipId : undefined}
        onFocus={() => setShown(true)}
        onBlur={() => setShown(false)}
        onClick={(event) => event.stopPropagation()}
      >
        ⓘ
      </span>
      <span id={tooltipId} role="tooltip" className="info-tooltip__bubble" data-shown={shown}>
        {text}
      </span>
    </span>
  );
}

// ---------------------------------------------------------------------------

export interface TranslationToggleRowProps {
  title: string;
  subtitle?: ReactNode;
  tooltip?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  bordered?: boolean;
  locked?: boolean;
  lockedHint?: ReactNode;
  onLockedClick?: () => void;
}

export function TranslationToggleRow({
  title,
  subtitle,
  tooltip,
  checked,
  onChange,
  bordered,
  locked = false,
  lockedHint,
  onLockedClick,
}: TranslationToggleRowProps) {
  const toggle = (next: boolean) => {
    if (locked) onLockedClick?.();
    else onChange(next);
  };
  return (
    <div
      className="translation-toggle-row"
      data-bordered={bordered ? "true" : undefined}
      data-locked={locked ? "true" : undefined}
      onClick={() => toggle(!checked)}
    >
      <div className="translation-toggle-row__text">
        <div className="translation-toggle-row__title">
          <span>{title}</span>
          {tooltip && <InfoTooltip text={tooltip} />}
        </div>
        {subtitle && <div className="translation-toggle-row__subtitle">{subtitle}</div>}
        {locked && lockedHint && (
          <div className="translation-toggle-row__locked">
            <PadlockIcon size={12} />
            <span>{lockedHint}</span>
          </div>
        )}
      </div>
      <ToggleSwitch checked={checked} locked={locked} label={title} onChange={toggle} />
    </div>
  );
}

// ---------------------------------------------------------------------------

const MORE_LANGUAGES = "__more_languages__";

export interface TranslationLanguageFieldProps {
  id?: string;
  value: string;
  onChange: (code: string) => void;
}

export function TranslationLanguageField({ id, value, onChange }: TranslationLanguageFieldProps) {
  const t = useDictionary();
  const [pickerOpen, setPickerOpen] = useState(false);
  const options: SelectOption[] = QUICK_TRANSLATION_LANGUAGES.map((code) => ({
    value: code,
    label: findTranslationLanguage(code)!.native,
  }));
  const current = findTranslationLanguage(value);
  if (current && !QUICK_TRANSLATION_LANGUAGES.includes(current.code)) {
    options.push({ value: current.code, label: current.native });
  }
  options.push({ value: MORE_LANGUAGES, label: t.translationSettings.language.moreLanguages, dividerBefore: true });
  return (
    <>
      <Select
        id={id}
        aria-label={t.translationSettings.language.label}
        fullWidth
        value={value}
        options={options}
        onChange={(next) => {
          if (next === MORE_LANGUAGES) setPickerOpen(true);
          else onChange(next);
        }}
      />
      {pickerOpen && (
        <TranslationLanguagePicker
          currentCode={value}
          onClose={() => setPickerOpen(false)}
          onSelect={(code) => {
            setPickerOpen(false);
            if (code !== value) onChange(code);
          }}
        />
      )}
    </>
  );
}

export interface TranslationLanguagePickerProps {
  currentCode: string;
  onSelect: (code: string) => void;
  onClose: () => void;
}

export function TranslationLanguagePicker({ currentCode, onSelect, onClose }: TranslationLanguagePickerProps) {
  const t = useDictionary();
  const { locale } = useI18n();
  const texts = t.translationSettings.languagePicker;
  const displayName = useMemo(() => languageDisplayNames(locale), [locale]);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState<string | null>(currentCode);
  const results = useMemo(
    () => searchTranslationLanguages(query, TRANSLATION_LANGUAGES_BY_ENGLISH_NAME, displayName),
    [query, displayName],
  );
  const inputRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const listId = useId();

  useEffect(() => {
    inputRef.current?.focus();
  }, []);

  useEffect(() => {
    if (highlight === null) return;
    const options = listRef.current?.querySelectorAll<HTMLElement>("[data-code]") ?? [];
    const option = Array.from(options).find((node) => node.dataset.code === highlight);
    option?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, results]);

  const move = (step: 1 | -1) => {
    if (results.length === 0) return;
    const index = results.findIndex((language) => language.code === highlight);
    let next: number;
    if (index < 0) next = step === 1 ? 0 : results.length - 1;
    else next = Math.min(results.length - 1, Math.max(0, index + step));
    setHighlight(results[next]!.code);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      move(1);
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      move(-1);
    } else if (event.key === "Enter") {
      if (event.nativeEvent.isComposing) return;
      event.preventDefault();
      if (highlight !== null) onSelect(highlight);
    }
  };

  const footer = (
    <div className="dialog-actions">
      <button type="button" className="icon-button" onClick={onClose}>
        {texts.cancel}
      </button>
      <button
        type="button"
        className="accent-glass-button"
        disabled={highlight === null}
        onClick={() => highlight !== null && onSelect(highlight)}
      >
        {texts.confirm}
      </button>
    </div>
  );

  return (
    <Modal title={texts.title} width={440} onCancel={onClose} footer={footer}>
      <input
        ref={inputRef}
        className="settings-input language-picker__search"
        type="text"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        placeholder={texts.searchPlaceholder}
        aria-label={texts.searchPlaceholder}
        aria-controls={listId}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {results.length === 0 ? (
        <div className="language-picker__empty">{texts.noResults}</div>
      ) : (
        <div ref={listRef} id={listId} className="language-picker__list" role="listbox" aria-label={texts.title}>
          {results.map((language) => {
            const others = [displayName(language.code), language.english].filter(
              (name, index, all): name is string =>
                typeof name === "string" && name !== "" && name !== language.native && all.indexOf(name) === index,
            );
            const highlighted = language.code === highlight;
            return (
              <div
                key={language.code}
                role="option"
                aria-selected={highlighted}
                data-code={language.code}
                className="language-picker__option"
                data-highlighted={highlighted ? "true" : undefined}
                onClick={() => setHighlight(language.code)}
                onDoubleClick={() => onSelect(language.code)}
              >
                <span className="language-picker__names">
                  <span>{language.native}</span>
                  {others.length > 0 && <span className="language-picker__other">{others.join(" · ")}</span>}
                </span>
                <code className="language-picker__code">{language.code}</code>
                <span className="language-picker__check">{highlighted && <CheckIcon />}</span>
              </div>
            );
          })}
        </div>
      )}
    </Modal>
  );
}
