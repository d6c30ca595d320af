ALTER TABLE tag_translations ADD COLUMN updated_at DATETIME;

UPDATE tag_translations SET updated_at = created_at;
