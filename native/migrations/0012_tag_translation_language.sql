-- One translation per (tag, language) instead of Korean only.
ALTER TABLE tag_translations RENAME TO tag_translations_old;

CREATE TABLE tag_translations (
    tag_en TEXT NOT NULL,
    language TEXT NOT NULL DEFAULT 'ko',
    translated_text TEXT NOT NULL,
    source TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (tag_en, language)
);

INSERT INTO tag_translations (tag_en, language, translated_text, source, created_at)
SELECT tag_en, 'ko', tag_ko, source, created_at FROM tag_translations_old;

DROP TABLE tag_translations_old;
