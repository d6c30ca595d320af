ALTER TABLE source_images ADD COLUMN width INTEGER;
ALTER TABLE source_images ADD COLUMN height INTEGER;
