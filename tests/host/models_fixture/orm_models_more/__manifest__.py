{
    'name': 'ORM test models, extended',
    'version': '16.0.1.0.0',
    'depends': ['orm_models'],
    'data': [],
    'installable': True,
    'license': 'LGPL-3',
}
