ALTER TABLE tag_translations ADD COLUMN local_updated_at TEXT NOT NULL DEFAULT '1970-01-01 00:00:00';
ALTER TABLE tag_translations ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;

UPDATE tag_translations SET local_updated_at = COALESCE(updated_at, created_at, CURRENT_TIMESTAMP);

CREATE INDEX idx_tag_translations_sync ON tag_translations(local_updated_at, is_deleted);
