/* The tags of the file-reading driver ifread: which pages of the document given in tag 4884
 * (ZEL_TAG_DOCUMENT_READ) a stack delivers. */
#ifndef ZELKIT_DRIVERS_IFREAD_TAGS_H
#define ZELKIT_DRIVERS_IFREAD_TAGS_H

enum IfreadTag {
  kIfreadFirstPage = 4894, /* LONG: the first page a stack delivers (from 0; default 0) */
  kIfreadLastPage = 4895   /* LONG: the last one, -1: the document's last (default) */
};

#endif
