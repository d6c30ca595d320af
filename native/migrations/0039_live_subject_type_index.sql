-- The filter panel counts the library's live images per subject type every
-- time the vault opens. From this index the count reads one small entry per
-- live image, already grouped, instead of every image's whole row and a sort.
CREATE INDEX idx_source_images_live_subject_type ON source_images (subject_type) WHERE is_deleted = 0;
