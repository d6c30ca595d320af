CREATE TABLE tag_translations (
    tag_en TEXT PRIMARY KEY,
    tag_ko TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
