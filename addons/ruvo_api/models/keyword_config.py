from odoo import fields, models


class KeywordConfig(models.Model):
    _name = 'keyword.config'
    _description = 'Keyword list shown by the front-end'

    name = fields.Char(required=True, help='Type of the list, asked for by the front-end')
    keyword = fields.Text(help='Items separated by a full-width comma')
